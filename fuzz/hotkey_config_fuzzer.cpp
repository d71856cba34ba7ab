// The hotkey configuration, as a command argument or the stored "hotkey".
#include "fuzz_json.hpp"

#include <desktop/hotkey/hotkey_config.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = fuzz::read_json(fuzz::text_of(data, size));
    if (!value) return 0;
    // A value that is not a valid configuration ends the input here.
    auto config = tamberlo::commands::hotkey_config_from_value(*value);
    if (!config) return 0;
    // The accepted configuration is written back to JSON, then copied and dumped.
    fuzz::use(tamberlo::commands::hotkey_config_to_json(*config));
    // Round trip: a parsed hotkey is turned back into a configuration and parsed again, which
    // exercises hotkey_config_of on each accepted input.
    if (auto parsed = tamberlo::commands::parse_hotkey(*config))
        (void)tamberlo::commands::parse_hotkey(tamberlo::commands::hotkey_config_of(*parsed));
    return 0;
}
