// The page's message to the command bridge, as the web view hands it over.
#include "bridge.hpp"
#include "fuzz_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = shell::bridge::parse_message(fuzz::text_of(data, size), "k");
    if (message) fuzz::use(message->args);
    return 0;
}
