// The command-line forms of texkiln: which argument lists run a conversion, which print the usage
// text, and that the exit status is 0 on all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "pipeline/version.h"
#include "tests/support/fixture_images.h"
#include "tests/e2e/texkiln_runner.h"

namespace {

// Runs the built program once for each row of a table and compares its whole standard output, its
// exit status and the files it leaves with what the row says. The constants hold the pieces of
// text that output is put together from, and a row picks the piece that follows the greeting.
// Placeholder words in a row become paths in a temporary folder made for that row, so rows share
// no files and their order does not matter. A second test covers --version by itself, whose single
// line comes without the greeting.
const std::string kHello = "Hello, World.\n";
// Compared byte for byte with what the program prints, so a new or reworded option has to be
// changed here too. Spaces count as well, including the one that ends the "e.g." line.
const std::string kUsage =
    "Usage: texkiln [/captureoutput] InputDirectory Options.cfg OutputDirectory\n"
    "  e.g. \n"
    "  texkiln /src/KVN/data KVNDXTOptions.cfg /src/KVN/debug/addon/dxttex\n"
    "  Options, before the three paths (after /captureoutput if it is given):\n"
    "    --jobs N               treat images in N worker processes (default: one per core;\n"
    "                           1: all in this process)\n"
    "    --date-check           skip images whose texture is newer than the image and the\n"
    "                           rules file\n"
    "    --preserve-hierarchy   put each texture in the sub-folder of the output folder that\n"
    "                           its image has below the input folder\n"
    "    --strict               exit status 2 when any image ended in the error list, an\n"
    "                           image replaced the texture of another (a yellow line), the\n"
    "                           input folder is missing (a red line), the run could not start\n"
    "                           or the command line was wrong\n"
    "    --image-timeout S      an image that takes a worker more than S seconds counts as\n"
    "                           failed (default 0: no limit; needs 2 or more jobs)\n"
    "    --max-memory SIZE      memory the images under way in worker processes may need at\n"
    "                           once, e.g. 4G or 512M (default: what the system or the\n"
    "                           control group has available when the run starts)\n"
    "    --dds                  also write each texture as NAME.dds beside it: the same DXT\n"
    "                           blocks and mip levels in the DirectDraw Surface layout\n"
    "    --explain              end each loaded image's log with where its options came\n"
    "                           from: \"Options: rule N (...)\", \"section [NAME]\" or \"defaults\"\n"
    "    --report DIR           write DIR/index.html (every texture's decoded mip chain, its\n"
    "                           error, rule and log), DIR/report.jsonl and DIR/img/\n"
    "    --cache LOCATION       reuse textures built before from the same source bytes and\n"
    "                           options, and keep the ones built: LOCATION is a folder or\n"
    "                           the http:// or https:// URL of a Bazel HTTP remote cache\n"
    "    --cache-read-only      read the cache but store nothing in it\n"
    "    --cache-timeout S      give up on an HTTP cache that takes S seconds to connect or\n"
    "                           stalls S seconds in a transfer (default 5)\n"
    "    --cache-index FILE     with --cache: remember in FILE each source's digest by its\n"
    "                           inode, size and times, so an unchanged source is not read\n"
    "                           again to find its texture in the cache\n"
    "    --shard I/N            treat only the images of shard I of N (0 <= I < N), chosen\n"
    "                           by their texture's path, for runs split over machines\n"
    "    --quiet                no status line or summary on standard error\n"
    "    --summary              a summary on standard error at the end (counts, time, bytes,\n"
    "                           failed images) even when it is not a terminal\n"
    "    --color=WHEN           log colours on standard output: auto (when it is a terminal\n"
    "                           and NO_COLOR is not set), always or never\n"
    "  texkiln --version        prints the version and the output generation (raised\n"
    "                           whenever a texture of the same input and options may change)\n"
    "  texkiln --inspect FILE... [--source IMAGE] [--png DIR]\n"
    "    print each .dxtkvn or .dds file's header and levels (exit status 1 when one is\n"
    "    malformed); --source: level 0's PSNR against IMAGE; --png: each level as a PNG\n";
// The numbers are padded to four places, and the name is that of the one image the test writes. As
// the whole output is compared, a converting run may print nothing besides the greeting and this
// line.
const std::string kConverted = "   1/   1 a.tga Done.\n";

// The expected text and the conversion are given separately because a run can fail without
// printing the usage text: a rules file that cannot be opened gives its own message and no
// texture.
struct Form {
    const char* name;
    std::vector<std::string> args;  // IN, RULES, OUT, NOPE stand for the fixture's paths
    std::string expected;           // after the greeting
    bool converts;
};

TEST(CommandLine, EachFormRunsOrPrintsUsage) {
    // The flag counts only as the first argument, in any letter case and after either / or -. In
    // second place it is taken for the rules path, so "flag_later_is_a_path" ends with the message
    // about the rules file, not with the usage text. Arguments of nothing but blanks act like no
    // arguments: the greeting alone.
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
        // A new folder for each row: a texture left by an earlier row would otherwise make a row
        // that must not convert look as if it had.
        testsupport::TempDir t;
        fixtures::WriteTga(t / "in/a.tga", 8, 8, 3, fixtures::Checker(2));
        testsupport::WriteFile(t / "rules.cfg", "[__DEFAULT_KVNDXTOPTIONS__]\nHighQuality=no\n");
        std::vector<std::string> args;
        for (const std::string& a : form.args) {
            // Only an argument equal to a placeholder as a whole is replaced; flags and blanks
            // pass through unchanged. {"IN", "NOPE", "OUT"} becomes the in folder, nope.cfg and
            // the out folder, and since nothing creates nope.cfg, opening it fails.
            args.push_back(a == "IN" ? t / "in" : a == "RULES" ? t / "rules.cfg" : a == "OUT" ? t / "out"
                                                  : a == "NOPE"  ? t / "nope.cfg"
                                                                 : a);
        }
        const e2e::Run run = e2e::RunTexkiln(args);
        // Holds for the usage and rules-file rows too, as no row passes --strict.
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, kHello + form.expected);
        // Comparing two booleans checks both directions: a converting row must leave the texture,
        // and any other row must not.
        EXPECT_EQ(std::filesystem::exists(t / "out/a.dxtkvn"), form.converts);
        // Being asked for is not enough for a copy to be expected: "dds_after_the_paths" has --dds
        // but converts nothing, so a.dds must be absent, while "three_paths" converts without
        // --dds and must leave no copy either.
        const bool asksForDds = std::find(form.args.begin(), form.args.end(), "--dds") != form.args.end();
        EXPECT_EQ(std::filesystem::exists(t / "out/a.dds"), form.converts && asksForDds);
    }
}

// One line without the greeting; the version is CMake's project VERSION.
TEST(CommandLine, VersionAlonePrintsTheVersionAndOutputGeneration) {
    const e2e::Run run = e2e::RunTexkiln({"--version"});
    EXPECT_EQ(run.exitStatus, 0);
    // The version macro is joined to its neighbours as a string literal, and the generation comes
    // from the program's own constant, so raising either needs no edit here. With a generation of
    // 3 the line would end in "(output generation 3)".
    EXPECT_EQ(run.out, "texkiln " TEXKILN_PROJECT_VERSION " (output generation " + std::to_string(kOutputGeneration) + ")\n");
}

}  // namespace
