// A page's fetch request in its framed raw-bytes form: length, JSON description, body.
#include "fuzz_json.hpp"

#include <plugins/http_scope.hpp>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<shell::UrlScopeEntry> scope = {{"https", "api.tamberlo.app", 443},
                                                            {"http", "localhost", std::nullopt}};
    (void)shell::plugins::http::parse_framed_request(std::vector<std::uint8_t>(data, data + size), scope);
    return 0;
}
