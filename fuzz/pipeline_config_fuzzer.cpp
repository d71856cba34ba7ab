// The pipeline configuration, as a command argument or the stored "pipeline_config".
#include "fuzz_json.hpp"

#include <orchestrator/pipeline_config.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = fuzz::read_json(fuzz::text_of(data, size));
    if (!value) return 0;
    (void)tamberlo::orchestrator::read_pipeline_config(*value);
    return 0;
}
