/*
 * TempFolder makes a uniquely named folder under the system temp directory with mkdtemp and owns
 * it until its destructor deletes it. write_file and read_text put bytes into files inside it and
 * read them back unchanged.
 */
#pragma once
// A folder of its own for one test, removed with everything in it (read-only folders included).
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace test_support {

class TempFolder {
public:
    explicit TempFolder(std::string_view prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        // mkdtemp replaces the trailing six X's in place, so pattern must be a writable buffer,
        // and on success it holds the created path.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // Each directory is made 0700 before remove_all, since entries in a folder without write
        // permission can't be unlinked; errors are swallowed so the destructor never throws.
        for (auto& entry : std::filesystem::recursive_directory_iterator(m_path, ignored))
            if (entry.is_directory(ignored)) ::chmod(entry.path().c_str(), 0700);
        std::filesystem::remove_all(m_path, ignored);
    }
    // Copying is deleted so two objects never remove the same folder.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Writes the bytes, creating the missing folders.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file leaves the stream failed, which yields an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support
