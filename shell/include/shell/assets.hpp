#pragma once
// The table of embedded front-end files, generated at build time from the renderer's output.
#include <span>
#include <string_view>

namespace shell {

struct Asset {
    std::string_view path;  // exactly as requested, with a leading "/"
    std::string_view mime;
    std::string_view bytes;
};

struct PageInlineHashes {
    std::string_view path;
    std::span<const std::string_view> hashes;  // "'sha256-…'" of each inline script, in document order
};

struct AssetTable {
    std::span<const Asset> assets;                    // sorted by path, byte-wise
    std::span<const std::string_view> script_hashes;  // every script file of the table
    std::span<const PageInlineHashes> page_inline_hashes;
};

// Exact, case-sensitive lookup: no decoding, no normalisation.
const Asset* find_asset(const AssetTable& table, std::string_view path);
std::span<const std::string_view> inline_hashes_for(const AssetTable& table, std::string_view path);

}  // namespace shell
