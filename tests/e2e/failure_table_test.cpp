// What a command-line run writes for each way an image, a folder or the rules file can go wrong:
// the exact standard output (golden text), the exit status, and which textures exist afterwards.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fixture_images.h"
#include "tests/e2e/texkiln_runner.h"

namespace fs = std::filesystem;
using fixtures::Rgba;

namespace {

// What the image library reports for a file it cannot read, and for one that is not there.
#define DEVIL_ILLEGAL_VALUE "An illegal value was found in a file trying to be loaded."
// A macro and not a string constant, so that it can join the literals beside it in the expected
// texts. It has no newline or trailing space because the log puts LOAD FAILED directly after it.
#define DEVIL_MISSING_FILE \
    "Could not open the file specified. The file may already be open by another app or may not exist."

const std::string kHello = "Hello, World.\n";
// The size in this text is that of d_npot.tga in the first test, so the two have to change
// together. Unlike the load errors it brings its own newline.
const std::string kNpot =
    "Skip: not power-2-size (is 100 x 128). Make it a power-of-2 size, e.g. height & width are 128, 256, "
    "512, 1024, 2048, etc.\n";

// Runs without --strict, so the status must be 0 even when images fail. Masking puts <T> in place
// of the temporary folder, whose name the expected texts cannot know.
std::string RunOn(const testsupport::TempDir& t, const std::string& in, const std::string& rules,
                const std::string& out) {
    const e2e::Run run = e2e::RunTexkiln({"/captureoutput", in, rules, out});
    EXPECT_EQ(run.exitStatus, 0);
    return e2e::Masked(run.out, t.str());
}

void WriteOpaque(const std::string& path, int w, int h) { fixtures::WriteTga(path, w, h, 3, fixtures::Checker(2)); }

// One folder holds an image for each outcome, with good ones first, between and last, so a failure
// that stopped the run would cut the log short. Skipped and failed images still take a number and
// count in the total of 9; notes.txt does not.
TEST(FailureTable, EveryOutcomeHasItsLineAndTheRunGoesOn) {
    testsupport::TempDir t;
    WriteOpaque(t / "in/a_good.tga", 8, 8);
    testsupport::WriteFile(t / "in/b_broken.tga", std::string(64, '\x7f'));
    WriteOpaque(t / "in/c_skipped.tga", 8, 8);
    WriteOpaque(t / "in/d_npot.tga", 100, 128);
    WriteOpaque(t / "in/e_small.tga", 2, 2);
    // The lengths are explicit because the zero bytes would otherwise end the string; the file is
    // 4 + 46 = 50 bytes. It fails with another message than the files filled with one repeated
    // byte.
    testsupport::WriteFile(t / "in/f_broken.pic", std::string("\x53\x80\xF6\x34", 4) + std::string(46, '\0'));
    // At 4 x 4 this one converts, while the 2 x 2 image above is refused as too small.
    WriteOpaque(t / "in/g_ruled.tga", 4, 4);
    // Broken and also marked Skip=yes in the rules. The log must report the load failure, which
    // shows that loading comes before the skip rule is applied.
    testsupport::WriteFile(t / "in/i_skip_broken.tga", std::string(32, '\x20'));
    testsupport::WriteFile(t / "in/notes.txt", "not an image");
    // Checks three things at once: sub-folders are searched, the extension may be in capitals, and
    // sides may differ when both are powers of 2.
    WriteOpaque(t / "in/sub/h_sub.TGA", 16, 8);
    // The percent signs in the comment must reach the log unchanged; used as a format string, %s
    // and %n would read or write through arguments that are not there.
    testsupport::WriteFile(t / "rules.cfg",
                           "[__DEFAULT_KVNDXTOPTIONS__]\nHighQuality=no\n"
                           "[c_skipped]\nSkip=yes\n"
                           "[i_skip_broken]\nSkip=yes\n"
                           "[__RULE1]\nIfFilenameMatches=g_*\nIfComment=\"ruled 100% %s %n\"\n");

    const std::string out = RunOn(t, t / "in", t / "rules.cfg", t / "out");
    // Messages without a newline of their own run into the next one, as in "%nDone." Images in
    // sub-folders come after those of the top folder, so h_sub follows i_skip_broken, and only the
    // file name is shown.
    EXPECT_EQ(out, kHello +
                       "   1/   9 a_good.tga Done.\n"
                       "   2/   9 b_broken.tga " DEVIL_ILLEGAL_VALUE "LOAD FAILED\n"
                       "   3/   9 c_skipped.tga Skipped: due to rules CFG\n"
                       "   4/   9 d_npot.tga " + kNpot +
                       "   5/   9 e_small.tga Skip: too small.\n"
                       "   6/   9 f_broken.pic Unexpected EOFLOAD FAILED\n"
                       "   7/   9 g_ruled.tga ruled 100% %s %nDone.\n"
                       "   8/   9 i_skip_broken.tga " DEVIL_ILLEGAL_VALUE "LOAD FAILED\n"
                       "   9/   9 h_sub.TGA Done.\n");
    for (const char* name : {"a_good", "g_ruled", "h_sub"}) {
        EXPECT_TRUE(fs::exists(t / ("out/" + std::string(name) + ".dxtkvn"))) << name;
    }
    for (const char* name : {"b_broken", "c_skipped", "d_npot", "e_small", "f_broken", "i_skip_broken"}) {
        EXPECT_FALSE(fs::exists(t / ("out/" + std::string(name) + ".dxtkvn"))) << name;
    }
    // This run does not pass --preserve-hierarchy, so h_sub's texture lies directly in the output
    // folder.
    EXPECT_FALSE(fs::exists(t / "out/sub")) << "the command line never keeps the hierarchy";
}

TEST(FailureTable, OutputFolderProblems) {
    struct Case {
        const char* name;
        std::string outFolder;  // below the temp folder
        std::string expected;   // the line after the progress text
        std::string texture;    // where the texture must be, or empty for none
        bool folderInTheWay = false;  // a folder stands where the texture would go
    };
    // With "/a.dxtkvn" behind it the path has at least 250 + 9 = 259 characters, even before the
    // temporary folder is counted.
    const std::string longFolder(250, 'w');  // fits the platform, not the split's 255 characters
    // A folder that cannot be made is reported on the image's own line. The path too long to split
    // only adds a warning: the image still converts, and its texture lands in the requested
    // folder.
    const Case cases[] = {
        // name              output folder          expected line                                  texture
        {"folder_is_a_file", "blocker/out", "  Could not create output directory '<T>/blocker/out'\n", ""},
        {"folder_over_split_limit", longFolder, "Had problems determining output filename. Winging it.Done.\n",
         longFolder + "/a.dxtkvn"},
        {"folder_created_with_parents", "x/y/z", "Done.\n", "x/y/z/a.dxtkvn"},
        {"folder_where_the_texture_goes", "out",
         "Uhoh: Could not open output file (<T>/out/a.dxtkvn) for writing. If Vista/Win7, Texkiln might need to be "
         "run as admin to write here.\n",
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir t;
        WriteOpaque(t / "in/a.tga", 8, 8);
        testsupport::WriteFile(t / "rules.cfg", "");
        testsupport::WriteFile(t / "blocker", "a file where a folder should be");
        // A folder cannot be opened as a file for writing whatever the permissions, so this also
        // fails when the tests run as root.
        if (c.folderInTheWay) fs::create_directories(t / "out/a.dxtkvn");
        EXPECT_EQ(RunOn(t, t / "in", t / "rules.cfg", t / c.outFolder), kHello + "   1/   1 a.tga " + c.expected);
        if (!c.texture.empty()) {
            EXPECT_NO_THROW(e2e::ReadTexture(t / c.texture));
        }
    }
}

TEST(FailureTable, NameTooLongForThePlatform) {
    testsupport::TempDir t;
    // The image name is 251 + 4 = 255 characters, the longest usual file systems accept, so the
    // source can exist while its texture cannot. The second image shows that the run goes on.
    const std::string base(251, 'n');  // the texture name would be 258 characters
    WriteOpaque(t / ("in/" + base + ".tga"), 8, 8);
    WriteOpaque(t / "in/z.tga", 8, 8);
    testsupport::WriteFile(t / "rules.cfg", "");
    EXPECT_EQ(RunOn(t, t / "in", t / "rules.cfg", t / "out"),
              kHello + "   1/   2 " + base + ".tga Path too long for this system: <T>/out/" + base + ".dxtkvn\n" +
                  "   2/   2 z.tga Done.\n");
}

TEST(FailureTable, RulesFiles) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string expected;  // after the greeting
    };
    const std::string converted = "   1/   1 a.tga Done.\n";
    // Only a rules file that cannot be opened stops the run. One that opens but holds nothing
    // usable leaves the image to convert with the defaults.
    const Case cases[] = {
        // name            how the rules file is made                                  output
        {"missing", [](const std::string&) {}, "  Could not open rules file\n"},
        {"a_folder", [](const std::string& p) { fs::create_directories(p); }, "  Could not open rules file\n"},
        {"empty", [](const std::string& p) { testsupport::WriteFile(p, ""); }, converted},
        {"binary",
         [](const std::string& p) {
             std::string bytes;
             // As 37 is odd, the product takes all 256 byte values once in every 256 steps, so the
             // file holds each value 16 times, zero bytes and brackets included.
             for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((i * 37) & 0xFF);
             testsupport::WriteFile(p, bytes);
         },
         converted},
        {"ten_megabytes_of_junk",
         [](const std::string& p) {
             std::string junk;
             junk.reserve(10 << 20);
             // A fixed start value gives the same junk on each run. The unsigned product wraps at
             // 32 bits, which is well defined, and the byte is taken from bits 16 to 23 because
             // the low bits of such a generator repeat quickly.
             uint32_t x = 12345;
             while (junk.size() < (10u << 20)) {
                 x = x * 1103515245u + 12345u;
                 const char c = static_cast<char>((x >> 16) & 0xFF);
                 junk += (c == '[' || c == '=') ? ' ' : c;  // no sections, no keys: nothing applies
             }
             testsupport::WriteFile(p, junk);
         },
         converted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir t;
        WriteOpaque(t / "in/a.tga", 8, 8);
        c.make(t / "rules.cfg");
        EXPECT_EQ(RunOn(t, t / "in", t / "rules.cfg", t / "out"), kHello + c.expected);
        EXPECT_EQ(fs::exists(t / "out/a.dxtkvn"), c.expected == converted);
    }
}

TEST(FailureTable, InputFolders) {
    struct Case {
        const char* name;
        std::function<void(const testsupport::TempDir& t)> make;
        std::string inFolder;  // below the temp folder
        std::string expected;  // after the greeting
    };
    // A missing input folder looks the same as one without images: the greeting, no further line,
    // and status 0.
    const Case cases[] = {
        // name          how the tree is made                                 input folder  output
        {"missing", [](const testsupport::TempDir&) {}, "in", ""},
        {"empty", [](const testsupport::TempDir& t) { fs::create_directories(t / "in"); }, "in", ""},
        {"only_other_files", [](const testsupport::TempDir& t) { testsupport::WriteFile(t / "in/x.txt", "x"); },
         "in", ""},
        {"trailing_separator",
         [](const testsupport::TempDir& t) {
             WriteOpaque(t / "in/a.tga", 8, 8);
             WriteOpaque(t / "in/s/b.tga", 8, 8);
         },
         "in/", "   1/   2 a.tga Done.\n   2/   2 b.tga Done.\n"},
        {"folder_link_loop",
         [](const testsupport::TempDir& t) {
             WriteOpaque(t / "in/a.tga", 8, 8);
             WriteOpaque(t / "in/s/b.tga", 8, 8);
             // The link points back to the folder above it, so following it would find a.tga and
             // b.tga again at in/s/loop and below without end. The total of 2 shows that each is
             // taken once.
             fs::create_directory_symlink(t / "in", t / "in/s/loop");
         },
         "in", "   1/   2 a.tga Done.\n   2/   2 b.tga Done.\n"},
        {"dangling_link",
         [](const testsupport::TempDir& t) {
             WriteOpaque(t / "in/a.tga", 8, 8);
             // The link's target is never created. The image is still listed and counted by its
             // name, and fails only when it is loaded.
             fs::create_symlink(t / "nowhere", t / "in/gone.tga");
         },
         "in", "   1/   2 a.tga Done.\n   2/   2 gone.tga " DEVIL_MISSING_FILE "LOAD FAILED\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir t;
        testsupport::WriteFile(t / "rules.cfg", "");
        // Builds only the input side; the rules file is already there, so an empty log cannot come
        // from a rules error.
        c.make(t);
        EXPECT_EQ(RunOn(t, t / c.inFolder, t / "rules.cfg", t / "out"), kHello + c.expected);
    }
}

}  // namespace
