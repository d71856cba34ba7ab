#pragma once
// Serving of the embedded pages on the app scheme, as a pure function of the request.
#include <shell/assets.hpp>
#include <shell/csp.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace shell::scheme {

struct Response {
    int status = 200;
    std::string mime;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string_view body;   // points into the table when owned_body is empty
    std::string owned_body;  // a page rewritten for this response

    std::string_view content() const { return owned_body.empty() ? body : std::string_view(owned_body); }
};

// The path of an app-scheme URI ("<scheme>://localhost/<path>"), without query or fragment, not decoded;
// empty when the URI is not on this scheme and host.
std::string request_path(std::string_view uri, std::string_view scheme);

// Exact lookup; HTML pages carry the policy, with a fresh nonce for a marked style block.
Response serve(const AssetTable& table, const CspPolicy& policy, std::string_view path, std::string_view nonce);

std::string fresh_nonce();

}  // namespace shell::scheme
