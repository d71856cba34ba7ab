/*
 * Looks up embedded assets by path: find_asset binary-searches table.assets, so that list must
 * stay sorted by path, while inline_hashes_for scans the page hash lists in order.
 */
#include <shell/assets.hpp>

#include <algorithm>

namespace shell {

const Asset* find_asset(const AssetTable& table, std::string_view path) {
    auto it = std::lower_bound(table.assets.begin(), table.assets.end(), path,
                               [](const Asset& asset, std::string_view key) { return asset.path < key; });
    // lower_bound gives the first entry not less than path, so an entry with a different path or
    // the end means the path is absent.
    if (it == table.assets.end() || it->path != path) return nullptr;
    return &*it;
}

std::span<const std::string_view> inline_hashes_for(const AssetTable& table, std::string_view path) {
    for (const auto& page : table.page_inline_hashes)
        if (page.path == path) return page.hashes;
    return {};
}

}  // namespace shell
