// --strict covers the rules file: its problems come as lines after the greeting and before the
// first image, and the status is 2; a clean rules file changes nothing; without --strict a broken
// one changes nothing either.
#include <gtest/gtest.h>

#include "tests/support/fixture_images.h"
#include "tests/e2e/texkiln_runner.h"

namespace {

struct Tree {
    testsupport::TempDir dir;
    std::string rules = dir / "rules.cfg";
    explicit Tree(const std::string& text) {
        fixtures::WriteTga(dir / "in/rock.tga", 16, 16, 3, fixtures::Solid({90, 80, 70, 255}));
        testsupport::WriteFile(rules, text);
    }
    e2e::Run Run(bool strict) {
        std::vector<std::string> args = {dir / "in", rules, dir / "out"};
        if (strict) args.insert(args.begin(), "--strict");
        args.insert(args.begin(), {"--jobs", "1"});
        return e2e::RunTexkiln(args);
    }
};

TEST(StrictRules, ProblemsComeBeforeTheFirstImageAndFailTheRun) {
    Tree tree("[__RULE1]\nIfFilenameMatches = rock.tga\nNumMips = 1\n[rock]\nNormalMap = on\n[moss]\nNumMips = 2\n");
    const e2e::Run run = tree.Run(true);
    const std::vector<std::string> lines = e2e::Lines(e2e::Masked(run.out, tree.dir.path().string()));
    ASSERT_GE(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[0], "Hello, World.");
    EXPECT_EQ(lines[1], "<T>/rules.cfg:2: IfFilenameMatches = rock.tga looks for the extension '.tga', but names are "
                        "matched without it: write rock");
    EXPECT_EQ(lines[2], "<T>/rules.cfg:2: IfFilenameMatches = rock.tga matches no image of <T>/in");
    EXPECT_EQ(lines[3], "<T>/rules.cfg:5: NormalMap = on is neither yes nor no (only the first character counts: 1 T "
                        "Y for yes, 0 F N for no): NormalMap stays no");
    EXPECT_EQ(lines[4], "<T>/rules.cfg:6: [moss] matches no image of <T>/in");
    EXPECT_EQ(lines[5].rfind("   1/   1 rock.tga", 0), 0u) << lines[5];
    EXPECT_EQ(run.exitStatus, 2);

    const e2e::Run lax = tree.Run(false);
    EXPECT_EQ(lax.exitStatus, 0);
    EXPECT_EQ(lax.out.find("rules.cfg:"), std::string::npos) << lax.out;
}

TEST(StrictRules, ACleanRulesFileChangesNothing) {
    // A note (what the size rule means) is no problem and is not shown in a run.
    Tree tree("[__RULE1]\nIfWidthGtEq = 8\nNumMips = 1\n[rock]\nHighQuality = no\n");
    const e2e::Run strict = tree.Run(true);
    const e2e::Run lax = tree.Run(false);
    EXPECT_EQ(strict.exitStatus, 0);
    EXPECT_EQ(strict.out, lax.out);
    EXPECT_EQ(strict.out.find("rules.cfg"), std::string::npos) << strict.out;
}

}  // namespace
