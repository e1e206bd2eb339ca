// Hostile trees and values, run through the built program: each row's entry gets its line, the
// run's --strict outcome, and the run goes on with the next image (z_next.tga) where it can.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/e2e/texkiln_runner.h"
#include "tests/support/fixture_images.h"
#include "tests/support/sanitizers.h"
#include "tests/support/terminal.h"

namespace fs = std::filesystem;

namespace {

using testsupport::kAddressSanitizer;

constexpr rlim_t kGiB = rlim_t{1} << 30;
const char* const kEvilName = "e\x1b[31mvil\nname.tga";

// A file of size bytes that costs no disk: the header, then a hole.
void WriteSparse(const std::string& path, const std::string& header, off_t size) {
    testsupport::WriteFile(path, header);
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// Type 2 (uncompressed true-colour), 24 bits a pixel, rows from the top (0x20). Sizes are two
// bytes, low byte first: a width of 16384 (0x4000) gives h[12] = 0 and h[13] = 0x40.
std::string TgaHeader(int width, int height) {
    std::string h(18, '\0');
    h[2] = 2;
    h[12] = static_cast<char>(width & 0xFF), h[13] = static_cast<char>(width >> 8);
    h[14] = static_cast<char>(height & 0xFF), h[15] = static_cast<char>(height >> 8);
    h[16] = 24, h[17] = 0x20;
    return h;
}

void WriteOpaque(const std::string& path, int size) { fixtures::WriteTga(path, size, size, 3, fixtures::Checker(2)); }

std::vector<std::string> TemporaryFiles(const std::string& folder) {
    std::vector<std::string> found;
    if (!fs::exists(folder)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().find(".tmp") != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
}

struct Row {
    const char* name;
    std::function<void(const testsupport::TempDir&)> setup;  // in/, rules.cfg; z_next.tga is added
    // Matched as a prefix, so a row may leave off the end of the message: "   1/   2 big.tga "
    // accepts whatever reason follows.
    std::string line;        // a line of the run's output (<T>: the temporary folder)
    int status;              // under --strict
    bool nextDone = true;    // z_next.tga is converted after it
    std::string rules = "rules.cfg";
    std::string output = "out";
    std::vector<std::string> extra = {};  // options before the paths
    rlim_t addressSpace = 0;         // the row is left out under AddressSanitizer when set
    int runs = 1;                    // the line and outcome are the last run's
    bool terminal = false;           // standard output is a pseudo-terminal
    // Setting this also changes the number of .tmp files the test expects in the output folder
    // from 0 to 2.
    std::function<void(const testsupport::TempDir&)> after = {};
};

// Ends inside the defaults section, so keys appended directly become defaults, while an appended
// [a_huge] opens a section of its own.
const std::string kRules = "[__DEFAULT_KVNDXTOPTIONS__]\nHighQuality=no\n";

std::vector<Row> Rows() {
    return {
        {"SparseHugeTgaIsReadOnlyAsFarAsItsHeaderNeeds",
         [](const auto& t) { WriteSparse(t / "in/big.tga", TgaHeader(64, 64), off_t{3} << 30); },
         "   1/   2 big.tga Done.", 0, true, "rules.cfg", "out", {"--jobs", "1"}, kGiB},
        {"SparseZeroTgaIsRefusedFromItsHead",
         [](const auto& t) { WriteSparse(t / "in/big.tga", "", off_t{3} << 30); },
         "   1/   2 big.tga ", 2, true, "rules.cfg", "out", {"--jobs", "1"}, kGiB},
        // An APP0 segment that runs far past the end of a 20-byte file: the library's decoder
        // skipped on for ever.
        {"JpegWhoseHeaderRunsPastItsEndIsRefused",
         [](const auto& t) {
             testsupport::WriteFile(t / "in/cut.jpg", std::string("\xff\xd8\xff\xe0\xfd\x0f\xa6" "FIF\0IF\0$\x01\x01" "5\0\xff", 20));
         },
         "   1/   2 cut.jpg An illegal value was found in a file trying to be loaded.LOAD FAILED", 2},
        // The same past garbage the decoder steps over to find the next marker.
        {"JpegWhoseSkippedSegmentFollowsGarbageIsRefused",
         [](const auto& t) {
             testsupport::WriteFile(t / "in/cut.jpg", std::string("\xff\xd8\xff\xe0\x00\x10\x02\x46\x49\x46\x00\xff\xff\xff\xff\xff\xff\xff\xe0\xff\xe0\xff\xff\xe0\xe0\xe0\xff\xff\xff\xff\xff\x00\x00\x00\x00\x00\x02\x04\x03\x06", 40));
         },
         "   1/   2 cut.jpg An illegal value was found in a file trying to be loaded.LOAD FAILED", 2},
        {"FifoImageIsRefused", [](const auto& t) { ASSERT_EQ(::mkfifo((t / "in/x.png").c_str(), 0600), 0); },
         "   1/   2 x.png Not a regular file: <T>/in/x.png", 2},
        {"FifoRulesFileIsRefused", [](const auto& t) { ASSERT_EQ(::mkfifo((t / "fifo.cfg").c_str(), 0600), 0); },
         "  Not a regular file: <T>/fifo.cfg", 2, false, "fifo.cfg"},
        {"RgbaStoreOf2To31BytesIsRefused",
         [](const auto& t) {
             WriteOpaque(t / "in/a_huge.tga", 8);
             testsupport::WriteFile(t / "rules.cfg", kRules + "[a_huge]\nPreScaleX=32768\nPreScaleY=32768\n");
         },
         "   1/   2 a_huge.tga Skip: too large (is 32768 x 32768).", 2},
        // A clamp of level 0 makes it a copy of the source in RGBA, which the address space cannot hold.
        {"StoreTheLibraryCannotMakeFailsOnlyThatImage",
         [](const auto& t) {
             WriteSparse(t / "in/a_wide.tga", TgaHeader(16384, 16384), 18 + off_t{16384} * 16384 * 3);
             testsupport::WriteFile(t / "rules.cfg", kRules + "[a_wide]\nOpaqueMaxR0=254\n");
         },
         "   1/   2 a_wide.tga Could not allocate enough memory in an operation.Uhoh: not enough memory for mip 0; "
         "<T>/out/a_wide.dxtkvn not written.",
         2, true, "rules.cfg", "out", {"--jobs", "1"}, 2 * kGiB},
        // Without it, level 0 is encoded from the RGB source's own store and the image fits.
        {"RgbLevelZeroNeedsNoCopyOfTheSource",
         [](const auto& t) { WriteSparse(t / "in/a_wide.tga", TgaHeader(16384, 16384), 18 + off_t{16384} * 16384 * 3); },
         "   1/   2 a_wide.tga Done.", 0, true, "rules.cfg", "out", {"--jobs", "1"}, 2 * kGiB},
        {"OutputFolderInsideInputIsNotWalked",
         [](const auto& t) {
             WriteOpaque(t / "in/a.tga", 8);
             testsupport::WriteFile(t / "rules.cfg", kRules + "DoPreview0=yes\nDoPreview1=yes\n");
         },
         "   1/   2 a.tga Done.", 0, true, "rules.cfg", "in/out", {"--dds"}, 0, 3},
        {"StaleTemporaryFilesOfTheTextureAreRemoved",
         [](const auto& t) {
             WriteOpaque(t / "in/a.tga", 8);
             for (const char* name : {"a.dxtkvn.tmpAbC123", "a.dds.tmpXyZ789", "a.dxtkvn.tmpkeep", "b.dxtkvn.tmpAbC123"})
                 testsupport::WriteFile(t / (std::string("out/") + name), "left by a killed run");
         },
         "   1/   2 a.tga Done.", 0, true, "rules.cfg", "out", {"--dds"}, 0, 1, false,
         [](const auto& t) {
             EXPECT_FALSE(fs::exists(t / "out/a.dxtkvn.tmpAbC123"));
             EXPECT_FALSE(fs::exists(t / "out/a.dds.tmpXyZ789"));
             EXPECT_TRUE(fs::exists(t / "out/a.dxtkvn.tmpkeep"));    // not the writer's pattern
             EXPECT_TRUE(fs::exists(t / "out/b.dxtkvn.tmpAbC123"));  // not a texture of this run
         }},
        {"ControlCharactersAreEscapedOnATerminal",
         [](const auto& t) { WriteOpaque(t / (std::string("in/") + kEvilName), 8); },
         "   1/   2 e\\x1b[31mvil\\nname.tga Done.", 0, true, "rules.cfg", "out", {}, 0, 1, true},
        {"ControlCharactersStayBytesWhenCaptured",
         [](const auto& t) { WriteOpaque(t / (std::string("in/") + kEvilName), 8); },
         "name.tga Done.", 0},
    };
}

class HostileInput : public testing::TestWithParam<Row> {};

TEST_P(HostileInput, HasItsLineAndOutcomeAndTheRunGoesOn) {
    const Row& row = GetParam();
    if (row.addressSpace > 0 && kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
    testsupport::TempDir t;
    testsupport::WriteFile(t / "rules.cfg", kRules);
    WriteOpaque(t / "in/z_next.tga", 8);
    row.setup(t);
    std::vector<std::string> args = {"/captureoutput", "--strict"};
    args.insert(args.end(), row.extra.begin(), row.extra.end());
    args.insert(args.end(), {t / "in", t / row.rules, t / row.output});

    e2e::Run run;
    for (int i = 0; i < row.runs; ++i) {
        if (row.terminal) {
            std::vector<std::string> full = {TEXKILN_EXE};
            full.insert(full.end(), args.begin(), args.end());
            const testsupport::ChildResult result =
                // The log's own bytes: no colours, no status line between its lines.
                testsupport::RunOnTerminal(full, {{"QT_QPA_PLATFORM", "offscreen"}, {"NO_COLOR", "1"}, {"TERM", "dumb"}},
                                           std::chrono::minutes(2));
            ASSERT_FALSE(result.timedOut);
            run = {result.status, result.out};
            std::string out;
            for (char c : run.out)
                if (c != '\r') out += c;
            run.out = out;
        } else {
            testsupport::ChildOptions options;
            options.addressSpaceLimit = row.addressSpace;
            run = e2e::RunTexkiln(args, options);
        }
    }
    const std::string out = e2e::Masked(run.out, t.str());
    const std::vector<std::string> lines = e2e::Lines(out);
    EXPECT_EQ(run.exitStatus, row.status) << out;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(row.line); }))
        << out;
    EXPECT_EQ(out.find("   2/   2 z_next.tga Done.\n") != std::string::npos, row.nextDone) << out;
    EXPECT_EQ(TemporaryFiles(t / row.output).size(), row.after ? 2u : 0u);
    if (row.after) row.after(t);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// GIFs whose LZW streams stop before their frames are full. One uses codes its table does not
// hold yet: the library's decoder read back parts of the frame it never wrote as indices (with
// fresh memory filled with 0x55 it crashed), so it is refused, in the same words whatever the heap
// held. The other ends early with valid codes and converts, to the same texture whatever the heap
// held. One process, so the fill reaches the decoder.
TEST(HostileInput, ShortGifStreamsGiveTheSameResultWhateverTheHeapHeld) {
    testsupport::TempDir t;
    testsupport::WriteFile(t / "rules.cfg", kRules);
    fs::create_directories(t / "in");
    const std::string fixtures = std::string(TEXKILN_SOURCE_DIR) + "/tests/image/fixtures/";
    fs::copy_file(fixtures + "short-gif-1.gif", t / "in/bad.gif");
    fs::copy_file(fixtures + "short-gif-2.gif", t / "in/short.gif");
    std::vector<std::string> textures;
    for (const char* fill : {"85", "170"}) {
        const std::string out = t / (std::string("out") + fill);
        const e2e::Run run = e2e::RunTexkiln({"/captureoutput", "--jobs", "1", t / "in", t / "rules.cfg", out},
                                             testsupport::WithEnvironment({{"MALLOC_PERTURB_", fill}}));
        EXPECT_NE(run.out.find("bad.gif An illegal value was found in a file trying to be loaded.LOAD FAILED\n"),
                  std::string::npos)
            << run.out;
        ASSERT_NE(run.out.find("short.gif Done.\n"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(out + "/bad.dxtkvn"));
        textures.push_back(testsupport::ReadFile(out + "/short.dxtkvn"));
    }
    EXPECT_FALSE(textures[0].empty());
    EXPECT_EQ(textures[0], textures[1]);
}

// The table's suite is registered as Table/HostileInput, so this plain TEST can share the name
// without mixing fixtures.
TEST(HostileInput, CapturedOutputKeepsTheNameBytes) {
    testsupport::TempDir t;
    testsupport::WriteFile(t / "rules.cfg", kRules);
    WriteOpaque(t / (std::string("in/") + kEvilName), 8);
    const e2e::Run run = e2e::RunTexkiln({"/captureoutput", t / "in", t / "rules.cfg", t / "out"});
    // Searches the whole output instead of split lines because the name holds a newline; with no
    // z_next.tga the count is 1/   1.
    EXPECT_NE(run.out.find(std::string("   1/   1 ") + kEvilName + " Done.\n"), std::string::npos) << run.out;
}

}  // namespace
