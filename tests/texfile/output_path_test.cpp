// Texture paths from output folder, base name and relative path; the split's limits; the file
// name helpers; the source-image filter.
#include <gtest/gtest.h>

#include <climits>

#include "run/batch_converter.h"
#include "texfile/output_path.h"

namespace {

TEST(OutputPath, ComposedFromFolderBaseNameAndHierarchy) {
    struct Case {
        const char* name;
        std::string folder, baseName, relativePath;
        bool hierarchy;
        std::string expected;
        bool wingedIt;
    };
    // Lengths on either side of the limit of 255 characters for each part of a split path. The
    // folder part counts its closing slash and the extension its dot: f254 just fits with its
    // slash, while f255 and "." + n255 come to 256.
    const std::string f254(254, 'f'), f255(255, 'f'), n255(255, 'n'), n256(256, 'n');
    // The last dot of the base name starts an extension, which .dxtkvn replaces: tree.bark becomes
    // tree.dxtkvn. Where a part is over its limit, wingedIt is set and a path still comes back. In
    // folder_over_limit that path lacks the folder t, although the hierarchy was asked for.
    const Case cases[] = {
        // name                  output folder  base name    relative path        hier   expected path          winged
        {"top_level", "/out", "oak", "oak.tga", false, "/out/oak.dxtkvn", false},
        {"sub_folder_flattened", "/out", "oak", "trees/oak.tga", false, "/out/oak.dxtkvn", false},
        {"sub_folder_kept", "/out", "oak", "trees/oak.tga", true, "/out/trees/oak.dxtkvn", false},
        {"deep_folders_kept", "/out", "oak", "a/b/c/oak.tga", true, "/out/a/b/c/oak.dxtkvn", false},
        {"top_level_with_hierarchy", "/out", "oak", "oak.tga", true, "/out/oak.dxtkvn", false},
        {"dot_in_base_name", "/out", "tree.bark", "tree.bark.tga", false, "/out/tree.dxtkvn", false},
        {"dot_in_base_name_kept", "/out", "tree.bark", "t/tree.bark.tga", true, "/out/t/tree.dxtkvn", false},
        {"dot_only_in_folder", "/o.d/x", "oak", "oak.tga", false, "/o.d/x/oak.dxtkvn", false},
        {"relative_output_folder", "out", "oak", "oak.tga", false, "out/oak.dxtkvn", false},
        {"folder_at_limit", f254, "oak", "oak.tga", false, f254 + "/oak.dxtkvn", false},
        {"folder_over_limit", f255, "oak", "t/oak.tga", true, f255 + "/oak.dxtkvn", true},
        {"name_at_limit", "/out", n255, "x.tga", false, "/out/" + n255 + ".dxtkvn", false},
        {"name_over_limit", "/out", n256, "x.tga", false, "/out/" + n256 + ".dxtkvn", true},
        {"winged_drops_extension", "/out", n256 + ".bark", "x.tga", false, "/out/" + n256 + ".dxtkvn", true},
        {"extension_over_limit", "/out", "a." + n255, "x.tga", false, "/out/a.dxtkvn", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OutputPath result = ComposeOutputPath(c.folder, c.baseName, c.relativePath, c.hierarchy);
        EXPECT_EQ(result.path, c.expected);
        EXPECT_EQ(result.wingedIt, c.wingedIt);
    }
}

TEST(OutputPath, SplitParts) {
    struct Case {
        const char* name;
        std::string path, folder, fileName, extension;
    };
    // The folder keeps its last slash and the extension its dot, so the three parts joined give
    // the path again. Only a dot after the last slash counts: /a.b/oak has no extension. A name
    // that starts with its only dot is all extension.
    const Case cases[] = {
        // name            path               folder      name       extension
        {"plain", "/a/b/oak.tga", "/a/b/", "oak", ".tga"},
        {"two_dots", "/a/tree.bark.tga", "/a/", "tree.bark", ".tga"},
        {"no_extension", "/a/oak", "/a/", "oak", ""},
        {"dot_in_folder", "/a.b/oak", "/a.b/", "oak", ""},
        {"no_folder", "oak.tga", "", "oak", ".tga"},
        {"leading_dot", "/a/.hidden", "/a/", "", ".hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplitPathParts parts;
        EXPECT_TRUE(SplitPath(c.path, &parts));
        EXPECT_EQ(parts.folder, c.folder);
        EXPECT_EQ(parts.name, c.fileName);
        EXPECT_EQ(parts.extension, c.extension);
    }
}

TEST(OutputPath, FileAndBaseNames) {
    struct Case {
        std::string path, fileName, baseName;
    };
    // Only the last extension goes, so tree.bark.tga gives tree.bark; ComposeOutputPath then takes
    // .bark off that. A backslash is an ordinary character here, not a separator.
    const Case cases[] = {
        // path                  file name         base name
        {"in/trees/oak.tga", "oak.tga", "oak"},
        {"in/tree.bark.tga", "tree.bark.tga", "tree.bark"},
        {"in/noext", "noext", "noext"},
        {"oak.tga", "oak.tga", "oak"},
        {"in/.tga", ".tga", ""},
        {"in/back\\slash.tga", "back\\slash.tga", "back\\slash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileNameOf(c.path), c.fileName);
        EXPECT_EQ(BaseNameOf(FileNameOf(c.path)), c.baseName);
    }
}

TEST(OutputPath, PlatformLimits) {
    // The limit of 255 holds for each component, the folders as well as the file name, which the
    // third check shows.
    const std::string name255(255, 'n');
    EXPECT_TRUE(PathFitsPlatform("/out/" + name255));
    EXPECT_FALSE(PathFitsPlatform("/out/" + name255 + "x"));
    EXPECT_FALSE(PathFitsPlatform(name255 + "x/oak.tga"));
    // Built from short components, so that only the total length can be refused. PATH_MAX counts
    // the closing null, which makes PATH_MAX - 1 characters the longest path that fits.
    std::string deep;
    while (deep.size() + 10 < PATH_MAX - 1) deep += "/123456789";
    // Fills up what the loop left. With a PATH_MAX of 4096 the loop stops at 4090 and five more
    // characters make 4095.
    deep.resize(PATH_MAX - 1, 'x');
    EXPECT_TRUE(PathFitsPlatform(deep));
    EXPECT_FALSE(PathFitsPlatform(deep + "x"));
}

TEST(SourceImageFilter, TwelveExtensionsInAnyCase) {
    struct Case {
        std::string path;
        bool accepted;
    };
    // The ending after the last dot must match in full: a.jp and a.tgax fail, and so does
    // a.tga.bak. The dot itself is needed, so "tga" and "peg" fail, but nothing has to stand
    // before it, so ".tga" passes. In folder.tga/x the dot belongs to the folder and does not
    // count.
    const Case cases[] = {
        {"a.bmp", true},   {"a.dds", true},     {"a.gif", true},       {"a.jpe", true},      {"a.jp2", true},
        {"a.jpg", true},   {"a.pic", true},     {"a.png", true},       {"a.tga", true},      {"a.tif", true},
        {"a.jpeg", true},  {"a.tiff", true},    {"Photo.JPEG", true},  {"scan.Tiff", true},  {"Hero.TGA", true},
        {"sky.PIC", true}, {"x/y.Jp2", true},   {".tga", true},        {"notes.txt", false}, {"tga", false},
        {"a.tgax", false}, {"a.tga.bak", false}, {"a.jp", false},      {"", false},          {"a.ti", false},
        {"peg", false},    {"folder.tga/x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSourceImage(c.path), c.accepted) << c.path;
    }
}

}  // namespace
