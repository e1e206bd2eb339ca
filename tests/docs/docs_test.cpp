// The docs against the tree: the layer table of docs/ARCHITECTURE.md names exactly the product
// folders, the files and links the docs name exist, and the README stays short and opens with the
// two commands. Cheap checks that fail when a folder or file moves and its docs are left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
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
    static const std::regex row(R"(^\| `([a-z_/]+)/` \|)", std::regex::multiline);
    std::vector<std::string> names;
    for (auto m = std::sregex_iterator(text.begin(), text.end(), row); m != std::sregex_iterator(); ++m)
        names.push_back((*m)[1]);
    return names;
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
    static const std::regex quoted(R"(`((?:[A-Za-z0-9_.-]+/)+[A-Za-z0-9_.-]+\.(?:h|cpp|cmake|sh|md|cfg|txt))`)");
    static const std::regex link(R"(\]\(([^)#:]+)\))");
    for (const fs::path& doc : DocFiles()) {
        const std::string text = ReadText(doc);
        for (const std::regex* pattern : {&quoted, &link}) {
            for (auto m = std::sregex_iterator(text.begin(), text.end(), *pattern); m != std::sregex_iterator(); ++m) {
                const std::string named = (*m)[1];
                EXPECT_TRUE(fs::exists(kRoot / named) || fs::exists(doc.parent_path() / named))
                    << doc.filename() << " names " << named << ", which does not exist";
            }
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
