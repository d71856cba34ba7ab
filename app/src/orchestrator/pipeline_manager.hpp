#pragma once
// Managed state of the native dictation pipeline: its configuration and its run state.
#include <mutex>
#include <string>

namespace tamberlo::orchestrator {

// Holds the configuration and the run state, each behind its own mutex; the fields arrive with the
// pipeline itself.
struct PipelineManager {
    std::mutex config_mutex;
    std::mutex run_mutex;
};

}  // namespace tamberlo::orchestrator
