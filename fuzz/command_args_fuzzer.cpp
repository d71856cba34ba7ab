// The arguments of the application's commands, through the dispatcher's readers.
#include "fuzz_json.hpp"

#include <args.hpp>
#include <desktop/hotkey/hotkey_config.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Input that fails the depth check or does not parse as JSON is skipped, so only the readers
    // themselves are exercised.
    auto args = fuzz::read_json(fuzz::text_of(data, size));
    if (!args) return 0;
    (void)tamberlo::args::required_string(*args, "type_text", "text");
    (void)tamberlo::args::required_u32(*args, "ensure_min_input_volume", "minPercent");
    (void)tamberlo::args::optional_f64(*args, "show_translation_panel", "x");
    // The hotkey parser runs only on a configuration that the argument reader accepted.
    if (auto config = tamberlo::commands::hotkey_config_from_arg(*args, "set_hotkey"))
        (void)tamberlo::commands::parse_hotkey(*config);
    return 0;
}
