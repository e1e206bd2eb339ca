// The folders are the layers: each may include (and its library may link) only the folders below
// it. A folder that is not in the table, an include that names a folder above or beside its own,
// or a link to such a folder's library fails here, naming the file and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each folder of the product and the folders it may use, lowest layers first.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"platform", {}},
    {"log", {"platform"}},
    {"pixels", {"platform"}},
    {"rules", {"pixels", "platform"}},
    {"image", {"pixels", "platform"}},
    {"encoder", {"platform"}},
    {"hqx", {}},
    {"files", {"platform"}},
    {"texfile", {"platform"}},
    {"store", {"platform"}},
    {"pipeline/cache", {"store", "texfile", "rules", "pixels", "log", "platform"}},
    {"pipeline", {"pipeline/cache", "store", "texfile", "files", "hqx", "encoder", "image", "rules", "pixels", "log",
                  "platform"}},
    {"run", {"pipeline", "pipeline/cache", "store", "texfile", "files", "hqx", "encoder", "image", "rules", "pixels",
             "log", "platform"}},
    {"report", {"run", "pipeline", "pipeline/cache", "store", "texfile", "files", "hqx", "encoder", "image", "rules",
                "pixels", "log", "platform"}},
    {"ui", {"run", "pipeline", "pipeline/cache", "store", "texfile", "files", "hqx", "encoder", "image", "rules",
            "pixels", "log", "platform"}},
    {"crash", {"platform"}},
    {"app", {"ui", "report", "crash", "run", "pipeline", "pipeline/cache", "store", "texfile", "files", "hqx", "encoder",
             "image", "rules", "pixels", "log", "platform"}},
};

// Folders of the source tree that hold no layer of the product.
const std::set<std::string> kNotLayers = {"bench", "build", "docs", "examples", "resources", "scripts", "tests"};

// The build must define this macro as a string literal with the root of the source tree.
const fs::path kRoot = TEXKILN_SOURCE_DIR;

// Only the last extension counts, so config.h.in is seen as ".in". Files with an extension not
// listed here are not scanned at all.
bool IsSource(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext == ".cpp" || ext == ".h" || ext == ".inc" || ext == ".c" || ext == ".in";
}

// The layer a file belongs to: its folder below the root, or its parent's when that is a layer.
std::string LayerOf(const fs::path& relativeFolder) {
    // Walks up from the deepest folder, so the closest layer wins: pipeline/cache/x belongs to
    // pipeline/cache and not to pipeline. It relies on a relative path, whose chain of parents
    // ends in the empty path and so ends the loop.
    for (fs::path folder = relativeFolder; !folder.empty(); folder = folder.parent_path())
        if (kAllowed.count(folder.generic_string())) return folder.generic_string();
    return {};
}

// The file a line's quoted include names: #include "dir/file.h", blanks allowed around '#'.
bool QuotedInclude(const std::string& line, std::string* included) {
    // The position moves from '#' to the word and then to the quote. In `  #  include
    // "store/digest.h"` it is 2, then 5, then 13, and the closing quote is at 28. Includes in
    // angle brackets return false, and the output is written only when the result is true.
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return false;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return false;
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || line[at] != '"') return false;
    const size_t end = line.find('"', at + 1);
    if (end == std::string::npos) return false;
    *included = line.substr(at + 1, end - at - 1);
    return true;
}

// Every tk_<name> word of a line.
std::vector<std::string> LibraryNames(const std::string& line) {
    std::vector<std::string> names;
    for (size_t at = line.find("tk_"); at != std::string::npos; at = line.find("tk_", at + 3)) {
        // Skips a match inside a longer word, such as the one in "gtk_main". The loop's step still
        // runs and searches on behind these three characters.
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_')) continue;
        // A name runs over lower-case letters and underscores, so "tk_pipeline_cache)" gives
        // tk_pipeline_cache. A layer with a digit in its name would be cut short here.
        size_t end = at + 3;
        while (end < line.size() && (std::islower(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
        names.push_back(line.substr(at, end - at));
    }
    return names;
}

// The target may be a folder outside the table; it then keeps its own name, so the report can show
// it. The source is empty for a file that lies directly in the root.
struct Use {
    std::string where;  // "file:line"
    std::string from, to;
};

// Rules are not followed from layer to layer: a row must list every folder it may use, including
// those its lower layers use. A layer may use itself without being listed. A source folder missing
// from the table may use nothing else.
bool Allowed(const std::string& from, const std::string& to) {
    if (from == to) return true;
    const auto rule = kAllowed.find(from);
    return rule != kAllowed.end() && rule->second.count(to) > 0;
}

std::vector<std::string> Uphill(const std::vector<Use>& uses) {
    std::vector<std::string> wrong;
    for (const Use& use : uses)
        if (!Allowed(use.from, use.to)) wrong.push_back(use.where + ": " + use.from + " uses " + use.to);
    return wrong;
}

// Every quoted include of the product's sources that names a layer's folder.
std::vector<Use> IncludesBelow(const fs::path& root) {
    std::vector<Use> uses;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
        const fs::path relative = fs::relative(entry.path(), root);
        const std::string top = relative.begin()->string();
        // For a file directly in the root, top is the file's own name, so such files are scanned
        // too.
        if (kNotLayers.count(top) || top.starts_with(".")) continue;
        const std::string from = LayerOf(relative.parent_path());
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::string included;
            if (!QuotedInclude(line, &included)) continue;
            const fs::path target = fs::path(included).parent_path();
            if (target.empty()) continue;  // beside the including file
            // An include is resolved to its closest layer in the same way as the including file.
            // One that matches no layer is still recorded under its folder as written, so Uphill
            // rejects it instead of letting it pass unseen.
            const std::string to = LayerOf(target);
            uses.push_back({relative.generic_string() + ":" + std::to_string(number), from,
                            to.empty() ? target.generic_string() : to});
        }
    }
    return uses;
}

// Every tk_<layer> library that a layer's CMakeLists.txt links.
std::vector<Use> LinksBelow(const fs::path& root) {
    // Target names are derived from the table: pipeline/cache becomes tk_pipeline_cache. A new row
    // is therefore covered at once, provided its CMake target follows this pattern.
    std::map<std::string, std::string> layerOfTarget;
    for (const auto& [folder, below] : kAllowed) {
        std::string name = folder;
        std::replace(name.begin(), name.end(), '/', '_');
        layerOfTarget["tk_" + name] = folder;
    }
    std::vector<Use> uses;
    for (const auto& [folder, below] : kAllowed) {
        // A folder without this file gives a stream that fails on the first read, and so adds no
        // uses.
        std::ifstream in(root / folder / "CMakeLists.txt");
        std::string line;
        bool linking = false;
        for (int number = 1; std::getline(in, line); ++number) {
            if (line.find("target_link_libraries(") != std::string::npos) linking = true;
            // The flag is set before the names are collected and cleared after, so a call on one
            // line counts and a longer one is followed until a line with ')'. The layer's own
            // target is collected as well, which Allowed accepts as self-use.
            if (linking)
                for (const std::string& name : LibraryNames(line)) {
                    const auto target = layerOfTarget.find(name);
                    if (target != layerOfTarget.end())
                        uses.push_back({folder + "/CMakeLists.txt:" + std::to_string(number), folder, target->second});
                }
            if (line.find(')') != std::string::npos) linking = false;
        }
    }
    return uses;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::ostringstream out;
    for (const std::string& line : lines) out << "  " << line << "\n";
    return out.str();
}

TEST(Layers, EveryProductFolderIsALayer) {
    std::vector<std::string> unknown;
    // Looks at the top level only; a folder further down takes the layer of its closest listed
    // parent.
    for (const auto& entry : fs::directory_iterator(kRoot)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name.starts_with(".") || kNotLayers.count(name)) continue;
        if (!kAllowed.count(name)) unknown.push_back(name + "/");
    }
    EXPECT_TRUE(unknown.empty()) << "folders with no place in the layer table:\n" << Lines(unknown);
}

TEST(Layers, IncludesPointDown) {
    const std::vector<Use> uses = IncludesBelow(kRoot);
    // Without this, a wrong root or a scan that finds nothing would leave the list of violations
    // empty and the test would pass.
    ASSERT_GT(uses.size(), 100u) << "the product's includes were not found under " << kRoot;
    const std::vector<std::string> wrong = Uphill(uses);
    EXPECT_TRUE(wrong.empty()) << "includes that do not point to a lower layer:\n" << Lines(wrong);
}

TEST(Layers, LibrariesLinkDown) {
    const std::vector<Use> uses = LinksBelow(kRoot);
    ASSERT_FALSE(uses.empty());
    const std::vector<std::string> wrong = Uphill(uses);
    EXPECT_TRUE(wrong.empty()) << "libraries that link a layer that is not below:\n" << Lines(wrong);
}

// The check itself: a tree with one include uphill, one sideways and one into an unknown folder.
TEST(Layers, CheckNamesEachWrongInclude) {
    // The process id keeps test runs going on at the same time from sharing a tree.
    const fs::path root = fs::temp_directory_path() / ("layers_test_" + std::to_string(::getpid()));
    fs::create_directories(root / "encoder");
    fs::create_directories(root / "pipeline" / "cache");
    std::ofstream(root / "encoder" / "a.cpp") << "#include \"encoder/b.h\"\n#include \"platform/platform.h\"\n"
                                                 "#include \"pipeline/load_and_build.h\"\n";
    std::ofstream(root / "pipeline" / "cache" / "c.h") << "#pragma once\n#include \"pipeline/image_task.h\"\n"
                                                          "  #  include \"store/digest.h\"\n#include \"batch/x.h\"\n";
    std::vector<std::string> wrong = Uphill(IncludesBelow(root));
    // The tree is removed before the comparison, so a failing check does not leave it behind. The
    // sort is needed because directory iteration has no fixed order.
    fs::remove_all(root);
    std::sort(wrong.begin(), wrong.end());
    EXPECT_EQ(wrong, (std::vector<std::string>{"encoder/a.cpp:3: encoder uses pipeline",
                                               "pipeline/cache/c.h:2: pipeline/cache uses pipeline",
                                               "pipeline/cache/c.h:4: pipeline/cache uses batch"}));
}

}  // namespace
