/*
 * Builds small folder trees on disk, walks them with RecurseFilelist and compares the entries
 * found, order included. The list's root is set before Walk(), because each entry's relative path
 * is measured from it, while the folder to walk is passed separately. Every test works in its own
 * TempDir, so no tree affects another.
 */
#include "files/recurse_filelist.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Keeps the list's order and repeats, so comparing the result also checks sorting and duplicates.
std::vector<std::string> RelativePaths(const RecurseFilelist& list) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < list.Count(); ++i) paths.push_back(list.At(i).relativePath);
    return paths;
}

// Leaving out the filter accepts every file. The list is local, so each call starts empty, unlike
// calling Walk() twice on one list.
std::vector<std::string> Walk(const std::string& root, const RecurseFilelist::Filter& filter = {}) {
    RecurseFilelist list;
    list.root = root;
    list.Walk(root, filter);
    return RelativePaths(list);
}

bool EndsWithTga(const std::string& path) {
    // The length test has to come first: size() - 4 would wrap around for a shorter path. The
    // match is case-sensitive.
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".tga") == 0;
}

// A tree with mixed case, a hidden folder, a folder named like an image and nesting.
void MakeMixedTree(const TempDir& dir) {
    for (const char* file : {"b.tga", "A.png", "a.tga", "Z.tga", "sub/deep/d.tga", "sub/c.tga",
                             ".hidden/e.tga", "x.tga/f.tga", "notes.txt"}) {
        // Each file contains its own relative path, which lets a test check that an entry leads to
        // the right file.
        WriteFile(dir / file, file);
    }
    fs::create_directories(dir / "sub/empty");
}

}  // namespace

TEST(RecurseFilelist, DepthFirstInCaseBlindNameOrder) {
    TempDir dir;
    MakeMixedTree(dir);
    RecurseFilelist list;
    list.root = dir.str();
    list.Walk(dir.str(), nullptr);

    // A folder's contents appear at the place of the folder's name, and files and folders are
    // sorted together. By byte value Z.tga would come before a.tga; ignoring case it comes last,
    // after the folder x.tga.
    const std::vector<std::string> expected = {".hidden/e.tga", "A.png",     "a.tga",
                                               "b.tga",         "notes.txt", "sub/c.tga",
                                               "sub/deep/d.tga", "x.tga/f.tga", "Z.tga"};
    // Has to be an ASSERT: the loop below indexes expected by the list's count.
    ASSERT_EQ(RelativePaths(list), expected);
    for (size_t i = 0; i < list.Count(); ++i) {
        EXPECT_EQ(list.At(i).fullPath, dir.str() + "/" + expected[i]);
        // The bytes behind each path are the file the entry names.
        EXPECT_EQ(testsupport::ReadFile(list.At(i).fullPath), expected[i]);
    }
}

TEST(RecurseFilelist, FilterIsAskedAboutFilesOnly) {
    TempDir dir;
    MakeMixedTree(dir);
    std::vector<std::string> asked;
    const auto tgaOnly = [&](const std::string& path) {
        asked.push_back(path);
        return EndsWithTga(path);
    };
    // The folder x.tga gives no entry of its own, although its name would pass the filter, but the
    // file inside it does.
    EXPECT_EQ(Walk(dir.str(), tgaOnly),
              (std::vector<std::string>{".hidden/e.tga", "a.tga", "b.tga", "sub/c.tga", "sub/deep/d.tga",
                                        "x.tga/f.tga", "Z.tga"}));
    std::vector<std::string> expectedAsked;
    for (const char* rel : {".hidden/e.tga", "A.png", "a.tga", "b.tga", "notes.txt", "sub/c.tga",
                            "sub/deep/d.tga", "x.tga/f.tga", "Z.tga"}) {
        expectedAsked.push_back(dir.str() + "/" + rel);
    }
    // The filter sees full paths, once per file and in walk order, with no folder among them.
    EXPECT_EQ(asked, expectedAsked);

    // Without clearing, the calls of the first walk would still be in the record and the
    // comparison would fail.
    asked.clear();
    const auto nothing = [&](const std::string& path) {
        asked.push_back(path);
        return false;
    };
    EXPECT_TRUE(Walk(dir.str(), nothing).empty());
    EXPECT_EQ(asked, expectedAsked) << "the whole tree is walked even when nothing is accepted";
}

TEST(RecurseFilelist, EmptyResults) {
    TempDir dir;
    fs::create_directories(dir / "empty");
    fs::create_directories(dir / "onlyFolders/a/b");
    fs::create_directories(dir / "onlyFolders/c");
    WriteFile(dir / "onlyOthers/sub/readme.txt", "x");
    WriteFile(dir / "plainFile", "x");

    struct Case {
        const char* name;
        std::string root;
    };
    const Case cases[] = {
        // name                     root
        {"empty root", dir / "empty"},
        {"missing root", dir / "missing"},
        {"missing root below a file", dir / "plainFile/below"},
        {"root is a file", dir / "plainFile"},
        {"only sub-folders", dir / "onlyFolders"},
        {"nothing accepted below", dir / "onlyOthers"},
        {"empty path", ""},
    };
    // An exception leaving Walk() would fail the test as well, so a missing or unusable root has
    // to end quietly.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Walk(c.root, EndsWithTga).empty());
    }
}

TEST(RecurseFilelist, LinkLoopsEnd) {
    TempDir dir;
    WriteFile(dir / "a/one.tga", "1");
    WriteFile(dir / "a/b/two.tga", "2");
    fs::create_directory_symlink(dir.path(), dir / "a/b/toRoot");
    fs::create_directory_symlink(dir / "a", dir / "a/b/toParent");
    // The target "." is resolved from the link's own folder, so this link leads back to a.
    // Together the three cover a loop to the top, to a parent and to the folder itself.
    fs::create_directory_symlink(".", dir / "a/self");
    EXPECT_EQ(Walk(dir.str()), (std::vector<std::string>{"a/b/two.tga", "a/one.tga"}));
}

TEST(RecurseFilelist, LinkToFolderFollowedOnce) {
    struct Case {
        const char* name;
        const char* linkName;
        std::vector<std::string> expected;
    };
    // Whichever name sorts first claims the folder. 0link comes before real, so the file is listed
    // under the link and real adds nothing.
    const Case cases[] = {
        // name                  link      expected order
        {"link after the folder", "zlink", {"real/f.tga", "top.tga"}},
        {"link before the folder", "0link", {"0link/f.tga", "top.tga"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case keeps the previous case's link out of the tree.
        TempDir dir;
        WriteFile(dir / "real/f.tga", "f");
        WriteFile(dir / "top.tga", "t");
        fs::create_directory_symlink(dir / "real", dir / c.linkName);
        EXPECT_EQ(Walk(dir.str()), c.expected);
    }
}

TEST(RecurseFilelist, LinkOutsideTheTreeIsFollowed) {
    TempDir outside, dir;
    WriteFile(outside / "far.tga", "f");
    WriteFile(dir / "near.tga", "n");
    fs::create_directory_symlink(outside.path(), dir / "elsewhere");
    // The relative path uses the link's name and not the target's location, so it still starts
    // from the root.
    EXPECT_EQ(Walk(dir.str()), (std::vector<std::string>{"elsewhere/far.tga", "near.tga"}));
}

TEST(RecurseFilelist, SecondWalkAppends) {
    TempDir dir;
    WriteFile(dir / "a.tga", "a");
    WriteFile(dir / "s/b.tga", "b");
    RecurseFilelist list;
    list.root = dir.str();
    list.Walk(dir.str(), nullptr);
    list.Walk(dir.str(), nullptr);
    // Walking does not clear the list, and folders seen in the first walk are entered again in the
    // second. A caller wanting a fresh result needs a new list.
    EXPECT_EQ(RelativePaths(list), (std::vector<std::string>{"a.tga", "s/b.tga", "a.tga", "s/b.tga"}));
}

TEST(RecurseFilelist, RootWithTrailingSeparator) {
    TempDir dir;
    WriteFile(dir / "s/b.tga", "b");
    RecurseFilelist list;
    list.root = dir.str() + "/";
    list.Walk(list.root, nullptr);
    ASSERT_EQ(list.Count(), 1u);
    // The separator already at the end of the root must not be doubled in the full path.
    EXPECT_EQ(list.At(0).fullPath, dir.str() + "/s/b.tga");
    EXPECT_EQ(list.At(0).relativePath, "s/b.tga");
}

TEST(RecurseFilelist, RootNameIsNotAPrefixOfASibling) {
    TempDir dir;
    WriteFile(dir / "in/x.tga", "x");
    WriteFile(dir / "input/y.tga", "y");
    RecurseFilelist list;
    list.root = dir / "in";
    // Comparing plain text would find ".../in" at the start of ".../input/y.tga" and cut the path
    // to "put/y.tga". The match has to end at a folder boundary.
    list.Walk(dir / "input", nullptr);
    ASSERT_EQ(list.Count(), 1u);
    // Walked outside its root: the entry keeps its whole path instead of a cut-off one.
    EXPECT_EQ(list.At(0).relativePath, dir / "input/y.tga");
}

TEST(RecurseFilelist, PathsLongerThanOldBuffers) {
    TempDir dir;
    const std::string part(100, 'p');
    // 3 * 100 characters, three separators and eight for the file name make 311 even before the
    // temporary folder's path, while each single name stays moderate.
    const std::string rel = part + "/" + part + "/" + part + "/long.tga";
    WriteFile(dir / rel, "x");
    ASSERT_GT((dir / rel).size(), 263u);
    EXPECT_EQ(Walk(dir.str()), std::vector<std::string>{rel});
}

TEST(RecurseFilelist, UnreadableFolderIsSkippedSilently) {
    if (geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
    TempDir dir;
    WriteFile(dir / "a.tga", "a");
    WriteFile(dir / "locked/hidden.tga", "h");
    WriteFile(dir / "z/after.tga", "z");
    fs::permissions(dir / "locked", fs::perms::none);
    // EXPECT lets the test go on after a mismatch, so the permissions below are restored in that
    // case too.
    EXPECT_EQ(Walk(dir.str()), (std::vector<std::string>{"a.tga", "z/after.tga"}));
    // Gives the owner access again so that the folder's contents can be deleted afterwards.
    fs::permissions(dir / "locked", fs::perms::owner_all);
}
