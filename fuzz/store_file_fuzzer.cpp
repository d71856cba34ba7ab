// The settings file as the store finds it on disk at start: loaded, read, copied and written out.
#include "fuzz_json.hpp"

#include <plugins/store.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// One temporary folder per process, created from a mkdtemp pattern on the first call. If it cannot
// be created the run aborts, since every input needs it.
const std::filesystem::path& folder() {
    static const std::filesystem::path path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "store-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::error_code ignored;
    // Empties the folder first, so no file left by an earlier input affects this one. Errors are
    // ignored.
    for (const auto& entry : std::filesystem::directory_iterator(folder(), ignored))
        std::filesystem::remove(entry.path(), ignored);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // store reads it.
    std::ofstream(folder() / "settings.json", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    shell::plugins::StoreRegistry registry(folder());
    shell::plugins::StoreOptions options;
    options.name = "settings.json";
    options.auto_save = std::nullopt;
    auto store = registry.open(options);
    // A file the store rejects ends the input. An accepted one has each of its values copied and
    // dumped.
    if (!store) return 0;
    for (const auto& [key, value] : (*store)->entries()) fuzz::use(value);
    return 0;
}
