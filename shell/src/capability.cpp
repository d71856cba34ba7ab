/*
 * Grants a plug-in operation to a window only when the window's label is listed and the exact
 * "plugin|operation" text is among the permissions.
 */
#include <shell/capability.hpp>

#include <string>

namespace shell {

bool Capability::allows(std::string_view window, std::string_view plugin, std::string_view operation) const {
    if (!windows.contains(window)) return false;
    std::string key;
    key.reserve(plugin.size() + 1 + operation.size());
    key.append(plugin).append("|").append(operation);
    return permissions.contains(key);
}

}  // namespace shell
