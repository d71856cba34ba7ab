// A page's fetch request in its JSON form (the shim's multipart bodies come this way, as base64).
#include "fuzz_json.hpp"

#include <plugins/http_scope.hpp>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<shell::UrlScopeEntry> scope = {{"https", "api.tamberlo.app", 443},
                                                            {"http", "localhost", std::nullopt}};
    auto args = fuzz::read_json(fuzz::text_of(data, size));
    if (!args) return 0;
    (void)shell::plugins::http::parse_request(*args, scope);
    return 0;
}
