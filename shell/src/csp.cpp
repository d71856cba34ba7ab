/*
 * Renders a Content-Security-Policy header from ordered directives, joined by "; ". Script and
 * page hashes are appended to script-src and the style nonce to style-src. When either directive
 * is missing, default-src takes those extras instead, and when that is missing too they are left
 * out. For example, a policy of only default-src 'self' with one script hash h gives "default-src
 * 'self' h".
 */
#include <shell/csp.hpp>

#include <algorithm>

namespace shell {

namespace {

// Returns policy.size() when neither name is present, an index the render loop never reaches, so
// the extras meant for that directive are dropped.
std::size_t directive_index(const CspPolicy& policy, std::string_view preferred) {
    for (std::size_t i = 0; i < policy.size(); ++i)
        if (policy[i].name == preferred) return i;
    for (std::size_t i = 0; i < policy.size(); ++i)
        if (policy[i].name == "default-src") return i;
    return policy.size();
}

}  // namespace

std::string render_csp(const CspPolicy& policy, std::span<const std::string_view> script_hashes,
                       std::span<const std::string_view> page_hashes, std::string_view style_nonce) {
    const auto script_at = directive_index(policy, "script-src");
    const auto style_at = directive_index(policy, "style-src");
    std::string out;
    for (std::size_t i = 0; i < policy.size(); ++i) {
        if (i) out += "; ";
        out += policy[i].name;
        for (const auto& source : policy[i].sources) (out += ' ') += source;
        if (i == script_at) {
            for (auto hash : script_hashes) (out += ' ') += hash;
            for (auto hash : page_hashes) (out += ' ') += hash;
        }
        // An empty nonce adds nothing, so no empty 'nonce-' source is written.
        if (i == style_at && !style_nonce.empty()) ((out += " 'nonce-") += style_nonce) += '\'';
    }
    return out;
}

}  // namespace shell
