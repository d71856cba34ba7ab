#pragma once
// Content security policy of the served pages: the application's directives plus the build-time script
// hashes and a per-response style nonce.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};
using CspPolicy = std::vector<CspDirective>;

// Hash sources join "script-src" when present, else "default-src"; the nonce joins "style-src", else
// "default-src". Directives keep their order, separated by "; ", sources by single spaces.
std::string render_csp(const CspPolicy& policy, std::span<const std::string_view> script_hashes,
                       std::span<const std::string_view> page_hashes, std::string_view style_nonce);

}  // namespace shell
