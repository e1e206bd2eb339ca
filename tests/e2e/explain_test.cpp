// --explain: each loaded image's log ends with one default-colour line saying where its options
// came from (a rule with its conditions that are set, the image's own section, or the defaults);
// an image that did not load has none; without those lines the log is the log of a run without
// the option, byte for byte, in one process and with workers.
#include <gtest/gtest.h>

#include <map>

#include "tests/e2e/texkiln_runner.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kSource = TEXKILN_SOURCE_DIR;

std::string RunExamples(const testsupport::TempDir& t, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"/captureoutput"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {kSource + "/examples/input", kSource + "/examples/KVNDXTOptions.cfg", t / "out"});
    const e2e::Run run = e2e::RunTexkiln(args);
    EXPECT_EQ(run.exitStatus, 0);
    return e2e::Masked(run.out, t.str());
}

TEST(Explain, EachLoadedImageSaysWhereItsOptionsCameFrom) {
    const std::map<std::string, std::string> expected = {
        {"brick.bmp", "Options: defaults"},
        {"rock.tga", "Options: section [rock]"},
        {"tree.bark.tga", "Options: section [tree.bark]"},
        {"odd.png", "Options: section [odd]"},
        {"barrel.png", "Options: rule 3 (IfPathnameMatches */props/*)"},
        {"tiny.png", "Options: rule 2 (IfWidthGtEq 16, IfHeightGtEq 16)"},
        {"lamp_draft.png", "Options: rule 1 (IfFilenameMatches *_draft)"},
        {"broken.jpg", ""},
    };
    for (const std::string jobs : {"1", "4"}) {
        SCOPED_TRACE("jobs " + jobs);
        testsupport::TempDir t;
        const std::string plain = RunExamples(t, {"--jobs", jobs});
        const std::string explained = RunExamples(t, {"--jobs", jobs, "--explain"});
        std::map<std::string, std::string> said;  // image name: its Options line
        std::string image, without;
        for (const std::string& line : e2e::Lines(explained)) {
            if (line.starts_with("Options: ")) {
                EXPECT_TRUE(said.emplace(image, line).second) << "two lines for " << image;
                continue;
            }
            without += line + "\n";
            if (line.size() > 10 && line[4] == '/') image = line.substr(10, line.find(' ', 10) - 10);
        }
        for (const auto& [name, line] : expected) EXPECT_EQ(said.count(name) ? said[name] : "", line) << name;
        EXPECT_EQ(said.size(), 24u) << "every image that loaded";
        EXPECT_EQ(without, plain);
    }
}

}  // namespace
