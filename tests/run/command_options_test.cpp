// The command line's options: what each one does to a run, the exit status with --strict, and the
// usage text for anything the command line does not know.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/run/parallel_fixture.h"

namespace {

using namespace parallel_test;

// Each expected output below begins with this greeting, whether a conversion log, the usage text
// or nothing at all follows it.
const std::string kHello = "Hello, World.\n";
// Read while static objects are set up, before a test body runs. The golden file holds the text
// without the greeting, and TEXKILN_SOURCE_DIR has to be a string literal because it is joined to
// the path by the compiler.
const std::string kUsage = testsupport::ReadFile(TEXKILN_SOURCE_DIR "/tests/e2e/golden/usage.txt");

// A row is one command line with its exit status, its whole standard output and the complete set
// of files it leaves in the output folder.
struct Row {
    const char* name;
    // A placeholder is replaced only when it is the whole argument, so values such as "-1/4" or
    // "lots" reach the program as written. NEST (an image one folder down) and CACHE are
    // placeholders too.
    std::vector<std::string> arguments;  // IN, BAD (a tree with a broken image), RULES, NOPE, OUT
    // Without --strict a usage error or a failed image still ends with 0; with it both give 2,
    // even where --strict itself stands after the paths or in the place of a missing value.
    int status;
    std::string out;  // after the greeting; USAGE: the usage text
    // Paths relative to OUT in sorted order, because FilesBelow returns a map: "a.dds" has to come
    // before "a.dxtkvn". An empty list also holds when OUT was never created.
    std::vector<std::string> textures;
};

// Runs the real program once for each row, in a folder of its own, and compares status, output and
// file names. Adding an option means adding rows here and updating the golden usage text.
TEST(CommandOptions, EachFormAndItsExitStatus) {
    const std::string converted = "   1/   1 a.tga Done.\n";
    // Same text as converted: the log gives the file name without its folder, so the two hierarchy
    // rows differ only in where the texture lands.
    const std::string nested = "   1/   1 a.tga Done.\n";
    // The broken image counts towards the total of 2 and is logged, yet a.tga before it is still
    // converted.
    const std::string badLog = "   1/   2 a.tga Done.\n   2/   2 b.png An error occurred in the libpng library.LOAD FAILED\n";
    const Row rows[] = {
        // name                       arguments                                                   status  output            textures
        {"no options",                {"IN", "RULES", "OUT"},                                     0, converted,          {"a.dxtkvn"}},
        {"flag then options",         {"/captureoutput", "--jobs", "2", "--strict", "IN", "RULES", "OUT"}, 0, converted, {"a.dxtkvn"}},
        {"options then flag",         {"--jobs", "2", "/captureoutput", "IN", "RULES", "OUT"},    0, "USAGE",            {}},
        {"one job",                   {"--jobs", "1", "IN", "RULES", "OUT"},                      0, converted,          {"a.dxtkvn"}},
        {"hierarchy",                 {"--preserve-hierarchy", "NEST", "RULES", "OUT"},           0, nested,             {"sub/a.dxtkvn"}},
        {"no hierarchy",              {"NEST", "RULES", "OUT"},                                   0, nested,             {"a.dxtkvn"}},
        {"a failed image",            {"BAD", "RULES", "OUT"},                                    0, badLog,             {"a.dxtkvn"}},
        {"a failed image, strict",    {"--strict", "BAD", "RULES", "OUT"},                        2, badLog,             {"a.dxtkvn"}},
        {"strict, all well",          {"--strict", "IN", "RULES", "OUT"},                         0, converted,          {"a.dxtkvn"}},
        {"strict, no rules file",     {"--strict", "IN", "NOPE", "OUT"},                          2, "  Could not open rules file\n", {}},
        {"no rules file",             {"IN", "NOPE", "OUT"},                                      0, "  Could not open rules file\n", {}},
        {"unknown option",            {"--fast", "IN", "RULES", "OUT"},                           0, "USAGE",            {}},
        {"single dash",               {"-jobs", "2", "IN", "RULES", "OUT"},                       0, "USAGE",            {}},
        {"jobs without a count",      {"--jobs", "IN", "RULES", "OUT"},                           0, "USAGE",            {}},
        {"jobs 0",                    {"--jobs", "0", "IN", "RULES", "OUT"},                      0, "USAGE",            {}},
        {"jobs not a number",         {"--jobs", "2x", "IN", "RULES", "OUT"},                     0, "USAGE",            {}},
        {"timeout not a number",      {"--image-timeout", "-1", "IN", "RULES", "OUT"},            0, "USAGE",            {}},
        {"option after the paths",    {"IN", "RULES", "OUT", "--strict"},                         2, "USAGE",            {}},
        {"options and two paths",     {"--strict", "IN", "RULES"},                                2, "USAGE",            {}},
        {"strict, unknown option",    {"--strict", "--fast", "IN", "RULES", "OUT"},               2, "USAGE",            {}},
        {"strict, jobs not a number", {"--strict", "--jobs", "abc", "IN", "RULES", "OUT"},        2, "USAGE",            {}},
        {"strict, jobs negative",     {"--jobs", "-3", "--strict", "IN", "RULES", "OUT"},         2, "USAGE",            {}},
        {"a folder cache",            {"--cache", "CACHE", "IN", "RULES", "OUT"},                 0, converted,          {"a.dxtkvn"}},
        {"cache read-only, timeout",  {"--cache", "CACHE", "--cache-read-only", "--cache-timeout", "2", "IN", "RULES", "OUT"}, 0, converted, {"a.dxtkvn"}},
        {"cache without a location",  {"--cache", "IN", "RULES", "OUT"},                          0, "USAGE",            {}},
        {"cache location empty",      {"--cache", "", "IN", "RULES", "OUT"},                      0, "USAGE",            {}},
        {"read-only without a cache", {"--cache-read-only", "IN", "RULES", "OUT"},                0, "USAGE",            {}},
        {"cache timeout 0",           {"--cache", "CACHE", "--cache-timeout", "0", "IN", "RULES", "OUT"}, 0, "USAGE", {}},
        {"index without a file",      {"--cache", "CACHE", "--cache-index", "--strict", "IN", "RULES", "OUT"}, 2, "USAGE", {}},
        {"report folder like an option", {"--report", "--strict", "IN", "RULES", "OUT"},          2, "USAGE",            {}},
        {"value missing at the end",  {"--strict", "--max-memory"},                               2, "USAGE",            {}},
        {"memory size not a size",    {"--max-memory", "lots", "IN", "RULES", "OUT"},             0, "USAGE",            {}},
        {"option given twice",        {"--jobs", "3", "--jobs", "1", "--dds", "--dds", "IN", "RULES", "OUT"}, 0, converted, {"a.dds", "a.dxtkvn"}},
        {"version among options",     {"--strict", "--version", "IN", "RULES", "OUT"},            2, "USAGE",            {}},
        {"inspect after the flag and an option", {"--dds", "--inspect", "IN"},                    0, "USAGE",            {}},
        {"the one shard of one",      {"--shard", "0/1", "IN", "RULES", "OUT"},                   0, converted,          {"a.dxtkvn"}},
        {"shard I not below N",       {"--shard", "4/4", "IN", "RULES", "OUT"},                   0, "USAGE",            {}},
        {"shard of 0",                {"--shard", "0/0", "IN", "RULES", "OUT"},                   0, "USAGE",            {}},
        {"shard without a slash",     {"--shard", "1", "IN", "RULES", "OUT"},                     0, "USAGE",            {}},
        {"shard negative",            {"--shard", "-1/4", "IN", "RULES", "OUT"},                  0, "USAGE",            {}},
        {"shard, strict",             {"--strict", "--shard", "1/x", "IN", "RULES", "OUT"},       2, "USAGE",            {}},
        {"no input folder",           {"NONE", "RULES", "OUT"},                                   0, "",                 {}},
        {"strict, no input folder",   {"--strict", "NONE", "RULES", "OUT"},                       2, "  Could not open input folder 'NONE'\n", {}},
        {"strict, input is a file",   {"--strict", "RULES", "RULES", "OUT"},                      2, "  Could not open input folder 'RULES'\n", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so textures or cache entries from one row cannot satisfy the
        // next.
        testsupport::TempDir t;
        fixtures::WriteTga(t / "in/a.tga", 8, 8, 3, fixtures::Checker(2));
        fixtures::WriteTga(t / "nest/sub/a.tga", 8, 8, 3, fixtures::Checker(2));
        fixtures::WriteTga(t / "bad/a.tga", 8, 8, 3, fixtures::Checker(2));
        // Plain text under a .png name lacks the PNG signature, which makes libpng report the
        // error quoted in badLog.
        testsupport::WriteFile(t / "bad/b.png", "not a picture");
        testsupport::WriteFile(t / "rules.cfg", "[__DEFAULT_KVNDXTOPTIONS__]\nHighQuality=no\n");
        // Anything that is not a placeholder comes back unchanged, the empty string included.
        // CACHE lies beside OUT, which keeps cache files out of the texture list.
        const auto path = [&](const std::string& a) -> std::string {
            return a == "IN" ? t / "in" : a == "NEST" ? t / "nest" : a == "BAD" ? t / "bad" : a == "RULES" ? t / "rules.cfg"
                 : a == "NOPE" ? t / "nope.cfg" : a == "NONE" ? t / "none" : a == "OUT" ? t / "out"
                 : a == "CACHE" ? t / "cache" : a;
        };
        std::vector<std::string> arguments;
        for (const std::string& a : row.arguments) arguments.push_back(path(a));
        std::string expected = row.out;
        // Error texts quote the real path, known only once the folder exists: 'NONE' becomes the
        // path of t / "none". The search is case-sensitive, so "rules file" in the other message
        // stays as it is.
        for (const char* name : {"NONE", "RULES"}) {
            const size_t at = expected.find(name);
            if (at != std::string::npos) expected.replace(at, std::strlen(name), path(name));
        }
        const testsupport::ChildResult result = RunProgram(TEXKILN_EXE, arguments);
        // ASSERT leaves the whole test, skipping the remaining rows, since a status means nothing
        // without a normal exit. The EXPECT checks below let later rows run.
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.status, row.status);
        if (row.out == "USAGE") {
            EXPECT_EQ(result.out, kHello + kUsage);
        } else {
            EXPECT_EQ(result.out, kHello + expected);
        }
        std::vector<std::string> textures;
        // Only names are compared, not bytes. Inside this loop path is the map key and hides the
        // lambda above.
        for (const auto& [path, bytes] : FilesBelow(t / "out")) textures.push_back(path);
        EXPECT_EQ(textures, row.textures);
    }
}

// The first run finds no output and builds both images; the second, with the same arguments, may
// skip only the one whose texture still exists.
TEST(CommandOptions, DateCheckSkipsWhatIsUpToDate) {
    testsupport::TempDir t;
    fixtures::WriteTga(t / "in/a.tga", 8, 8, 3, fixtures::Checker(2));
    fixtures::WriteTga(t / "in/b.tga", 8, 8, 3, fixtures::Checker(1));
    testsupport::WriteFile(t / "rules.cfg", "");
    const std::vector<std::string> arguments = {"--date-check", t / "in", t / "rules.cfg", t / "out"};
    EXPECT_EQ(RunProgram(TEXKILN_EXE, arguments).out, kHello + "   1/   2 a.tga Done.\n   2/   2 b.tga Done.\n");
    // Removing one texture is enough to have b.tga rebuilt, with no file times to adjust. The
    // skipped a.tga keeps its place in the count, so b.tga is still 2 of 2.
    fs::remove(t / "out/b.dxtkvn");
    EXPECT_EQ(RunProgram(TEXKILN_EXE, arguments).out, kHello + "   1/   2 a.tga Skipped: Up to date\n   2/   2 b.tga Done.\n");
}

}  // namespace
