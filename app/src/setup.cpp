#include "setup.hpp"

#include "orchestrator/pipeline_config.hpp"
#include "orchestrator/pipeline_run.hpp"

namespace tamberlo {

std::expected<void, std::string> setup_app(shell::App& app) {
    // The desktop integration adds its two actions here, before the pipeline's and in this order:
    // creating the hidden pill window (a failure ends the step at once) and registering the hotkey.

    orchestrator::load_saved_pipeline_config(app);
    // Nothing can have started a run yet: this reports "idle" with the engine just loaded.
    orchestrator::emit_pipeline_state(app);
    return {};
}

}  // namespace tamberlo
