// The command-line forms of texkiln: which argument lists run a conversion, which print the usage
// text (as recorded in golden/usage.txt), and that the exit status is 0 on all of them; README.md's
// option table is the one the option table makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "pipeline/version.h"
#include "tests/support/fixture_images.h"
#include "tests/e2e/texkiln_runner.h"

namespace {

const std::string kHello = "Hello, World.\n";
const std::string kSource = TEXKILN_SOURCE_DIR;
const std::string kUsagePath = kSource + "/tests/e2e/golden/usage.txt";
const std::string kUsage = testsupport::ReadFile(kUsagePath);
const std::string kConverted = "   1/   1 a.tga Done.\n";

struct Form {
    const char* name;
    std::vector<std::string> args;  // IN, RULES, OUT, NOPE stand for the fixture's paths
    std::string expected;           // after the greeting
    bool converts;
};

TEST(CommandLine, EachFormRunsOrPrintsUsage) {
    const Form forms[] = {
        // name                 arguments                                         output after greeting
        {"no_arguments", {}, "", false},
        {"blank_arguments", {" ", "\t "}, "", false},
        {"three_paths", {"IN", "RULES", "OUT"}, kConverted, true},
        {"flag_slash", {"/captureoutput", "IN", "RULES", "OUT"}, kConverted, true},
        {"flag_dash_mixed_case", {"-CaptureOutput", "IN", "RULES", "OUT"}, kConverted, true},
        {"flag_capitals", {"/CAPTUREOUTPUT", "IN", "RULES", "OUT"}, kConverted, true},
        {"flag_two_paths", {"/captureoutput", "IN", "RULES"}, kUsage, false},
        {"flag_alone", {"/captureoutput"}, kUsage, false},
        {"one_path", {"IN"}, kUsage, false},
        {"four_paths", {"IN", "RULES", "OUT", "OUT"}, kUsage, false},
        {"flag_later_is_a_path", {"IN", "/captureoutput", "OUT"}, "  Could not open rules file\n", false},
        {"flag_misspelt", {"/capture", "IN", "RULES", "OUT"}, kUsage, false},
        {"missing_rules_file", {"IN", "NOPE", "OUT"}, "  Could not open rules file\n", false},
        {"dds_copy", {"/captureoutput", "--dds", "IN", "RULES", "OUT"}, kConverted, true},
        {"dds_after_the_paths", {"IN", "RULES", "OUT", "--dds"}, kUsage, false},
        {"version_with_paths", {"--version", "IN", "RULES", "OUT"}, kUsage, false},
        {"cache_index_without_cache", {"--cache-index", "NOPE", "IN", "RULES", "OUT"}, kUsage, false},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        testsupport::TempDir t;
        fixtures::WriteTga(t / "in/a.tga", 8, 8, 3, fixtures::Checker(2));
        testsupport::WriteFile(t / "rules.cfg", "[__DEFAULT_KVNDXTOPTIONS__]\nHighQuality=no\n");
        std::vector<std::string> args;
        for (const std::string& a : form.args) {
            args.push_back(a == "IN" ? t / "in" : a == "RULES" ? t / "rules.cfg" : a == "OUT" ? t / "out"
                                                  : a == "NOPE"  ? t / "nope.cfg"
                                                                 : a);
        }
        const e2e::Run run = e2e::RunTexkiln(args);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, kHello + form.expected);
        EXPECT_EQ(std::filesystem::exists(t / "out/a.dxtkvn"), form.converts);
        const bool asksForDds = std::find(form.args.begin(), form.args.end(), "--dds") != form.args.end();
        EXPECT_EQ(std::filesystem::exists(t / "out/a.dds"), form.converts && asksForDds);
    }
}

// One line without the greeting; the version is CMake's project VERSION.
TEST(CommandLine, VersionAlonePrintsTheVersionAndOutputGeneration) {
    const e2e::Run run = e2e::RunTexkiln({"--version"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "texkiln " TEXKILN_PROJECT_VERSION " (output generation " + std::to_string(kOutputGeneration) + ")\n");
}

// The usage text is made from the option table; after an intended change of it,
// TEXKILN_UPDATE_GOLDEN=1 rewrites the recording.
TEST(CommandLine, UsageTextIsAsRecorded) {
    const e2e::Run run = e2e::RunTexkiln({"--help"});
    EXPECT_EQ(run.exitStatus, 0);
    ASSERT_EQ(run.out.rfind(kHello, 0), 0u) << run.out;
    const std::string usage = run.out.substr(kHello.size());
    if (std::getenv("TEXKILN_UPDATE_GOLDEN") != nullptr) testsupport::WriteFile(kUsagePath, usage);
    EXPECT_EQ(usage, testsupport::ReadFile(kUsagePath));
}

TEST(CommandLine, ReadmeOptionTableIsTheOptionTables) {
    const std::string readme = testsupport::ReadFile(kSource + "/README.md");
    const std::string begin = "<!-- options:begin -->\n", end = "<!-- options:end -->\n";
    const size_t from = readme.find(begin), to = readme.find(end);
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to)
        << "README.md has no " << begin << "..." << end << "section";
    const testsupport::ChildResult table = testsupport::RunChild({TEXKILN_OPTIONS_TABLE_EXE}, {}, std::chrono::minutes(1));
    ASSERT_EQ(table.status, 0);
    EXPECT_EQ(readme.substr(from + begin.size(), to - from - begin.size()), table.out)
        << "README.md's option table is not the one app/option_table.cpp makes: run scripts/options-table.sh BUILD_DIR";
}

}  // namespace
