// Test support: a temporary folder that removes itself, and small file helpers.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Gives a test a private folder on disk and the helpers that fill it and read it back. The folder
// exists from construction to destruction and goes with its contents, so paths built with the
// slash operator are good no longer than the object. WriteFile creates missing parent folders,
// which lets tests name nested files directly.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "texkiln-test-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the path is copied into path_ after
        // the call.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // Owner rights are added first so that a folder a test made read-only can still be
        // emptied. Errors go to ec because a destructor must not throw.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string operator/(std::string_view rel) const { return (path_ / rel).string(); }

private:
    std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, with no exception.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::string s = ReadFile(path);
    return std::vector<unsigned char>(s.begin(), s.end());
}

}  // namespace testsupport
