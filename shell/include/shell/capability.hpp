#pragma once
// Which plug-in operations the pages of which windows may call, and which URLs the HTTP fetch may reach.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct UrlScopeEntry {
    std::string scheme;       // "https" or "http"
    std::string host;         // compared case-insensitively with the parsed host
    std::optional<int> port;  // nullopt: any port
};

struct Capability {
    std::set<std::string, std::less<>> windows;      // window labels the grants apply to
    std::set<std::string, std::less<>> permissions;  // "plugin|operation", e.g. "window|hide"
    std::vector<UrlScopeEntry> http_scope;

    bool allows(std::string_view window, std::string_view plugin, std::string_view operation) const;
};

}  // namespace shell
