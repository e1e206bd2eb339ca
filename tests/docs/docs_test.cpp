// The docs against the tree: the layer table of docs/ARCHITECTURE.md names exactly the product
// folders, the files and links the docs name exist, and the README stays short and opens with the
// two commands. Cheap checks that fail when a folder or file moves and its docs are left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kRoot = TEXKILN_SOURCE_DIR;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every folder of the product: one that holds a CMakeLists.txt, outside tests, benchmarks and builds.
std::set<std::string> ProductFolders() {
    std::set<std::string> folders;
    for (auto it = fs::recursive_directory_iterator(kRoot); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), kRoot).generic_string();
        if (it->is_directory() && (relative == "tests" || relative == "bench" || relative.rfind("build", 0) == 0 ||
                                   relative[0] == '.')) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory() && fs::exists(it->path() / "CMakeLists.txt")) folders.insert(relative);
    }
    return folders;
}

// The first column of the layer table: rows "| `name/` | ...".
std::vector<std::string> LayerRows(const std::string& text) {
    std::vector<std::string> names;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t end = line.find("/` |");
        if (line.rfind("| `", 0) == 0 && end != std::string::npos && end > 3) names.push_back(line.substr(3, end - 3));
    }
    return names;
}

// Texts in backticks that are paths of files (a folder part and a known extension).
std::vector<std::string> QuotedPaths(const std::string& text) {
    static const char* const kExtensions[] = {".h", ".cpp", ".cmake", ".sh", ".md", ".cfg", ".txt"};
    std::vector<std::string> paths;
    for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
        const size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        const std::string quoted = text.substr(open + 1, close - open - 1);
        open = close;
        if (quoted.find('/') == std::string::npos ||
            quoted.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-/") !=
                std::string::npos) {
            continue;
        }
        for (const char* ext : kExtensions) {
            const std::string e = ext;
            if (quoted.size() > e.size() && quoted.compare(quoted.size() - e.size(), e.size(), e) == 0) {
                paths.push_back(quoted);
                break;
            }
        }
    }
    return paths;
}

// Targets of markdown links that are local files: "[x](docs/x.md)", without any "#part".
std::vector<std::string> LocalLinks(const std::string& text) {
    std::vector<std::string> links;
    for (size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 2)) {
        const size_t close = text.find(')', at + 2);
        if (close == std::string::npos) break;
        std::string target = text.substr(at + 2, close - at - 2);
        target = target.substr(0, target.find('#'));
        if (!target.empty() && target.find(':') == std::string::npos) links.push_back(target);
    }
    return links;
}

std::vector<fs::path> DocFiles() {
    std::vector<fs::path> files{kRoot / "README.md"};
    for (const auto& entry : fs::directory_iterator(kRoot / "docs"))
        if (entry.path().extension() == ".md") files.push_back(entry.path());
    return files;
}

}  // namespace

TEST(Docs, LayerTableNamesEveryProductFolderOnce) {
    const std::vector<std::string> rows = LayerRows(ReadText(kRoot / "docs/ARCHITECTURE.md"));
    const std::set<std::string> named(rows.begin(), rows.end());
    EXPECT_EQ(named.size(), rows.size()) << "a layer is listed twice";
    EXPECT_EQ(named, ProductFolders());
}

// Paths in backticks (`run/run_plan.cpp`) and relative links ([x](docs/x.md)) must exist, read
// from the source root or from the document's folder.
TEST(Docs, NamedFilesAndLinksExist) {
    for (const fs::path& doc : DocFiles()) {
        const std::string text = ReadText(doc);
        std::vector<std::string> named = QuotedPaths(text);
        const std::vector<std::string> links = LocalLinks(text);
        named.insert(named.end(), links.begin(), links.end());
        for (const std::string& path : named) {
            EXPECT_TRUE(fs::exists(kRoot / path) || fs::exists(doc.parent_path() / path))
                << doc.filename() << " names " << path << ", which does not exist";
        }
    }
}

TEST(Docs, ReadmeIsShortAndOpensWithTheTwoCommands) {
    const std::string text = ReadText(kRoot / "README.md");
    std::istringstream words(text);
    size_t count = 0;
    for (std::string word; words >> word;) ++count;
    EXPECT_LT(count, 1200u);
    EXPECT_EQ(text.rfind("# Texkiln\n\n```\nbash scripts/run-example.sh ", 0), 0u);
    EXPECT_NE(text.find("\nbash scripts/test.sh "), std::string::npos);
    for (const char* script : {"scripts/run-example.sh", "scripts/test.sh"}) EXPECT_TRUE(fs::exists(kRoot / script));
    EXPECT_NE(text.find("<!-- options:begin -->"), std::string::npos);
    EXPECT_NE(text.find("<!-- options:end -->"), std::string::npos);
}
