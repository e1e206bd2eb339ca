// RuleSet: which numbered rules load, and which rule an image gets.
#include "rules/rule_selection.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/rules/rules_file.h"

namespace {

using rulestest::LoadedRules;

// Builds a set in the order the code needs: the defaults section is applied to a fresh
// TextureOptions first, then Load takes the result as the base under each numbered rule. A file
// without the defaults section works too, and its rules then start from the built-in values.
RuleSet LoadSet(const LoadedRules& rules, const char* defaultsSection = "__DEFAULT_KVNDXTOPTIONS__") {
    TextureOptions defaults;
    defaults.ApplySection(rules.path(), defaultsSection);
    RuleSet set;
    set.Load(rules.path(), defaults);
    return set;
}

// Numbers count up from 1 and the first absent one ends the search: rules 1, 2 and 4 give a count
// of 2, and rule 2 alone gives 0. A section without keys still counts as present. The row with ten
// rules guards against reading only one digit or ordering the names as text.
TEST(RuleSetLoad, NumberingStopsAtTheFirstGap) {
    struct {
        const char* name;
        const char* file;
        size_t rules;
    } cases[] = {
        // name                          file                                                     rules
        {"no rules", "[__DEFAULT_KVNDXTOPTIONS__]\nNumMips=3\n", 0},
        {"rules 1, 2 and 4", "[__RULE1]\nIfWidthEq=1\n[__RULE2]\nIfWidthEq=2\n[__RULE4]\nIfWidthEq=4\n", 2},
        {"rule 2 without rule 1", "[__RULE2]\nIfWidthEq=2\n", 0},
        {"empty rule keeps numbering", "[__RULE1]\n[__RULE2]\nIfWidthEq=2\n", 2},
        {"any letter case", "[__rule1]\n[__Rule2]\n", 2},
        {"rule 10 after 9", "[__RULE1]\n[__RULE2]\n[__RULE3]\n[__RULE4]\n[__RULE5]\n[__RULE6]\n[__RULE7]\n"
                            "[__RULE8]\n[__RULE9]\n[__RULE10]\n", 10},
    };
    for (const auto& c : cases) {
        LoadedRules rules(c.file);
        // The case name goes into the message because the loop carries on after a failed row.
        EXPECT_EQ(LoadSet(rules).Count(), c.rules) << c.name;
    }
}

// Each rule starts from the defaults and not from the rule before it: rule 1 turns IfWidthEq off
// with -1, yet rule 2 still has the 64 of the defaults.
TEST(RuleSetLoad, RulesLayerOverTheDefaults) {
    LoadedRules rules(
        "[__DEFAULT_KVNDXTOPTIONS__]\nIfWidthEq=64\nBlurCount7=2\nNumMips=5\nScaleAlgorithm3=1\n"
        "[__RULE1]\nIfWidthEq=-1\nIfHeightEq=32\n"
        "[__RULE2]\nNumMips=3\n");
    const RuleSet set = LoadSet(rules);
    // Fatal on a wrong count, because At(0) and At(1) below need both rules to be there.
    ASSERT_EQ(set.Count(), 2u);
    EXPECT_EQ(set.At(0).IfWidthEq, -1);  // switched off again for this rule
    EXPECT_EQ(set.At(0).IfHeightEq, 32);
    EXPECT_EQ(set.At(1).IfWidthEq, 64);  // inherited
    EXPECT_EQ(set.At(1).NumMips, 3);
    EXPECT_EQ(set.At(0).NumMips, 5);
    // Blur counts carry over from the defaults, but level filters are seeded again when a rule is
    // applied. ScaleAlgorithm3=1 is therefore overwritten by the global filter, which is the
    // built-in 7 here, while BlurCount7=2 survives.
    EXPECT_EQ(set.At(1).BlurCount[7], 2);
    EXPECT_EQ(set.At(1).LevelScaleAlgorithm[3], 7);  // a level filter in the defaults never reaches a rule
}

struct SizeCase {
    const char* name;
    // Lines are separated by newlines without a last one, which the test adds.
    const char* conditions;  // the keys of __RULE1
    int32_t width, height;
    bool matches;
};

// Rows sit on both sides of each limit. IfWidthLt=256 asks whether 256 < width, so 512 and 257
// match while 256 and 128 do not. Zero is a real condition and a negative value means not set, so
// a rule holding only IfWidthEq=-7 has no condition left and matches nothing. With several
// conditions set, all must hold: for 8 x 200, 8 <= 8 holds but 100 > 200 fails.
const SizeCase kSizeCases[] = {
    // name                            conditions                          width height matches
    {"Eq both hold", "IfWidthEq=256\nIfHeightEq=256", 256, 256, true},
    {"Eq height differs", "IfWidthEq=256\nIfHeightEq=256", 256, 512, false},
    {"HeightEq", "IfHeightEq=64", 32, 64, true},
    {"WidthNEq 0 always", "IfWidthNEq=0", 1, 1, true},
    {"WidthNEq equal", "IfWidthNEq=128", 128, 64, false},
    {"HeightNEq differs", "IfHeightNEq=128", 128, 64, true},
    {"WidthLt 256 for 512", "IfWidthLt=256", 512, 8, true},
    {"WidthLt 256 for 257", "IfWidthLt=256", 257, 8, true},
    {"WidthLt 256 for 256", "IfWidthLt=256", 256, 8, false},
    {"WidthLt 256 for 128", "IfWidthLt=256", 128, 8, false},
    {"HeightLt 16 for 32", "IfHeightLt=16", 8, 32, true},
    {"HeightLt 16 for 8", "IfHeightLt=16", 32, 8, false},
    {"WidthGt 256 for 128", "IfWidthGt=256", 128, 8, true},
    {"WidthGt 256 for 256", "IfWidthGt=256", 256, 8, false},
    {"HeightGt 64 for 32", "IfHeightGt=64", 8, 32, true},
    {"HeightGt 64 for 128", "IfHeightGt=64", 8, 128, false},
    {"WidthLtEq 256 for 256", "IfWidthLtEq=256", 256, 8, true},
    {"WidthLtEq 256 for 255", "IfWidthLtEq=256", 255, 8, false},
    {"HeightLtEq 4 for 4", "IfHeightLtEq=4", 1, 4, true},
    {"HeightLtEq 4 for 2", "IfHeightLtEq=4", 1, 2, false},
    {"WidthGtEq 256 for 256", "IfWidthGtEq=256", 256, 8, true},
    {"WidthGtEq 256 for 257", "IfWidthGtEq=256", 257, 8, false},
    {"HeightGtEq 64 for 16", "IfHeightGtEq=64", 8, 16, true},
    {"HeightGtEq 64 for 65", "IfHeightGtEq=64", 8, 65, false},
    {"HeightGtEq 64 for 64", "IfHeightGtEq=64", 8, 64, true},
    {"HeightLt 16 for 16", "IfHeightLt=16", 8, 16, false},
    {"HeightGt 64 for 64", "IfHeightGt=64", 8, 64, false},
    {"Eq 0 is a condition", "IfWidthEq=0", 0, 0, true},
    {"negative is not set", "IfWidthEq=-7", 0, 0, false},
    {"one failing of two", "IfWidthLtEq=8\nIfHeightGt=100", 8, 200, false},
    {"no condition never matches", "Skip=yes\nNumMips=2", 256, 256, false},
};

TEST(RuleSetMatch, SizeConditionsTakeTheRuleValueAsLeftOperand) {
    for (const SizeCase& c : kSizeCases) {
        LoadedRules rules("[__RULE1]\n" + std::string(c.conditions) + "\n");
        const RuleSet set = LoadSet(rules);
        // Stops here if the section was not loaded; otherwise the rows expecting no match would
        // pass for the wrong reason.
        ASSERT_EQ(set.Count(), 1u) << c.name;
        const TextureRule* rule = set.Match("/in/a.tga", "a", c.width, c.height);
        EXPECT_EQ(rule != nullptr, c.matches) << c.name;
        if (rule) {
            // Compared by address: Match hands out a pointer to the rule inside the set, not to a
            // copy, so the pointer must not outlive the set.
            EXPECT_EQ(rule, &set.At(0)) << c.name;
        }
    }
}

// A null path or name takes the pattern for it out of the decision instead of failing it. If that
// pattern was the only condition, nothing is left to hold and the rule does not match; if a size
// condition remains, the size alone decides.
struct PatternCase {
    const char* name;
    const char* conditions;
    const char* fullPath;  // null: not given
    const char* fileName;  // null: not given
    bool matches;
};

// A pattern must cover the whole text, in any letter case, with * standing for any run of
// characters: "ree" does not match "tree". Four backslashes in these literals are two in the file,
// and that pair matches the slash of the path. A pattern that is no valid expression makes its
// rule fail even when the size condition holds.
const PatternCase kPatternCases[] = {
    // name                               conditions                                 full path                 name       matches
    {"tree* for tree01", "IfFilenameMatches=tree*", "/in/tree01.tga", "tree01", true},
    {"tree* for TREETOP", "IfFilenameMatches=tree*", "/in/TREETOP.tga", "TREETOP", true},
    {"tree* not for oaktree", "IfFilenameMatches=tree*", "/in/oaktree.tga", "oaktree", false},
    {"full match, not a search", "IfFilenameMatches=ree", "/in/tree.tga", "tree", false},
    {"regular expression", "IfFilenameMatches=rock[0-9]+", "/in/Rock12.tga", "Rock12", true},
    {"path with leading star", "IfPathnameMatches=*/trees/*", "/in/trees/oak.tga", "oak", true},
    {"path from its very start", "IfPathnameMatches=trees/*", "/in/trees/oak.tga", "oak", false},
    {"path anchored at the input folder", "IfPathnameMatches=/in/*", "/in/trees/oak.tga", "oak", true},
    {"Windows path pattern", "IfPathnameMatches=*\\\\trees\\\\*", "/in/trees/oak.tga", "oak", true},
    {"Windows pattern, other folder", "IfPathnameMatches=*\\\\rocks\\\\*", "/in/trees/oak.tga", "oak", false},
    {"path pattern in any case", "IfPathnameMatches=*/TREES/*", "/in/trees/oak.tga", "oak", true},
    {"size and name both hold", "IfWidthEq=64\nIfFilenameMatches=tree*", "/in/tree1.tga", "tree1", true},
    {"size holds, name fails", "IfWidthEq=64\nIfFilenameMatches=rock*", "/in/tree1.tga", "tree1", false},
    {"name holds, size fails", "IfWidthEq=32\nIfFilenameMatches=tree*", "/in/tree1.tga", "tree1", false},
    {"no name given: name pattern unseen", "IfFilenameMatches=tree*", "/in/tree1.tga", nullptr, false},
    {"no name given: size decides", "IfWidthEq=64\nIfFilenameMatches=rock*", "/in/tree1.tga", nullptr, true},
    {"no path given: path pattern unseen", "IfWidthEq=64\nIfPathnameMatches=*rock*", nullptr, "tree1", true},
    {"invalid pattern never matches", "IfFilenameMatches=tree(", "/in/tree(.tga", "tree(", false},
    {"invalid pattern with size", "IfWidthEq=64\nIfPathnameMatches=*[", "/in/tree.tga", "tree", false},
};

// Only a set condition on the size makes a set depend on it, whichever rule holds it. One in the
// defaults is every rule's; one in a rule past a gap or in a file's own section is none.
TEST(RuleSetMatch, TestsSizeWhenAnyRuleHasASizeCondition) {
    // IfHeightLtEq=0 counts because zero is a set condition, while IfWidthGt=-1 does not. Rule 3
    // without rule 2 is never loaded, so its size condition has no effect.
    struct {
        const char* file;
        bool testsSize;
    } cases[] = {
        // file                                                                         tests size
        {"[__DEFAULT_KVNDXTOPTIONS__]\nNumMips=3\n", false},
        {"[__RULE1]\nIfFilenameMatches=*_n\n[__RULE2]\nIfPathnameMatches=*/ui/*\n", false},
        {"[__RULE1]\nIfFilenameMatches=*_n\n[__RULE2]\nIfHeightLtEq=0\n", true},
        {"[__RULE1]\nIfWidthNEq=64\n", true},
        {"[__RULE1]\nIfWidthGt=-1\n", false},
        {"[__DEFAULT_KVNDXTOPTIONS__]\nIfWidthEq=64\n[__RULE1]\nIfFilenameMatches=a\n", true},
        {"[__RULE1]\nIfFilenameMatches=a\n[__RULE3]\nIfWidthEq=64\n", false},
        {"[rock]\nIfWidthEq=64\n", false},
    };
    for (const auto& c : cases) {
        LoadedRules rules(c.file);
        EXPECT_EQ(LoadSet(rules).TestsSize(), c.testsSize) << c.file;
    }
}

TEST(RuleSetMatch, NameAndPathPatterns) {
    for (const PatternCase& c : kPatternCases) {
        LoadedRules rules("[__RULE1]\n" + std::string(c.conditions) + "\n");
        const RuleSet set = LoadSet(rules);
        ASSERT_EQ(set.Count(), 1u) << c.name;
        // The size is fixed at 64 x 64 for every row, so IfWidthEq=64 holds and IfWidthEq=32
        // fails, which lets the rows combine size and pattern.
        EXPECT_EQ(set.Match(c.fullPath, c.fileName, 64, 64) != nullptr, c.matches) << c.name;
    }
}

TEST(RuleSetMatch, InvalidPatternSaysNothing) {
    LoadedRules rules("[__RULE1]\nIfFilenameMatches=(((\n[__RULE2]\nIfPathnameMatches=*[z-a]\n");
    // Capturing starts before the set is loaded, so that a message would be caught whether it came
    // from loading the pattern or from matching it.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const RuleSet set = LoadSet(rules);
    const TextureRule* rule = set.Match("/in/x.tga", "x", 4, 4);
    // Fetching the captured text also ends the capture. The rule is checked only after both
    // fetches, so that a failure there is printed normally.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rule, nullptr);
}

// Rule 1 holds below 100, rule 2 at exactly 64 and rule 3 from 128 up, which leaves 100 to 127
// without a rule. Width 64 satisfies rules 1 and 2, and the lower number wins, so "exact" is never
// the answer here.
TEST(RuleSetMatch, FirstHoldingRuleWins) {
    LoadedRules rules(
        "[__RULE1]\nIfWidthGt=100\nIfComment=small\n"
        "[__RULE2]\nIfWidthEq=64\nIfComment=exact\n"
        "[__RULE3]\nIfWidthLtEq=128\nIfComment=wide\nSkip=yes\n");
    const RuleSet set = LoadSet(rules);
    struct {
        int32_t width;
        const char* comment;  // null: no rule
    } cases[] = {{64, "small"}, {99, "small"}, {100, nullptr}, {127, nullptr}, {128, "wide"}, {500, "wide"}};
    for (const auto& c : cases) {
        const TextureRule* rule = set.Match("/in/a.tga", "a", c.width, 8);
        if (!c.comment) {
            EXPECT_EQ(rule, nullptr) << c.width;
        } else {
            // Fatal, since the next line reads through the pointer.
            ASSERT_NE(rule, nullptr) << c.width;
            EXPECT_EQ(rule->IfComment, c.comment) << c.width;
        }
    }
    // Both rules hold for 64.
    LoadedRules two("[__RULE1]\nIfWidthEq=64\nIfComment=first\n[__RULE2]\nIfWidthLtEq=64\nIfComment=second\n");
    const RuleSet set2 = LoadSet(two);
    ASSERT_NE(set2.Match("/in/a.tga", "a", 64, 64), nullptr);
    EXPECT_EQ(set2.Match("/in/a.tga", "a", 64, 64)->IfComment, "first");
    // At 65 the first rule fails and the second holds, because 64 <= 65, so the search goes on
    // past a rule that does not match.
    EXPECT_EQ(set2.Match("/in/a.tga", "a", 65, 64)->IfComment, "second");
}

// A matched rule is a full set of options: NumMips comes from the defaults, and ScaleAlgorithm=2
// has been spread to each level, level 9 included. Skip stays true although [tree01] says no,
// because Match does not apply the section named after the file.
TEST(RuleSetMatch, ChosenRuleCarriesItsWholeOptions) {
    LoadedRules rules(
        "[__DEFAULT_KVNDXTOPTIONS__]\nNumMips=6\n"
        "[__RULE1]\nIfFilenameMatches=tree*\nSkip=yes\nScaleAlgorithm=2\nIfComment=\"Trees: skipped\"\n"
        "[tree01]\nSkip=no\n");
    const RuleSet set = LoadSet(rules);
    const TextureRule* rule = set.Match("/in/tree01.png", "tree01", 16, 16);
    ASSERT_NE(rule, nullptr);
    EXPECT_TRUE(rule->Skip);
    EXPECT_EQ(rule->NumMips, 6);
    EXPECT_EQ(rule->LevelScaleAlgorithm[9], 2);
    EXPECT_EQ(rule->IfComment, "Trees: skipped");
    // Stored in the widened form, with * already turned into .*, and not as it was written.
    EXPECT_EQ(rule->IfFilenameMatches, "tree.*");
}

TEST(RuleSetMatch, MovedSetKeepsItsPatterns) {
    LoadedRules rules("[__RULE1]\nIfFilenameMatches=tree*\n");
    RuleSet moved = LoadSet(rules);
    RuleSet target;
    // Move assignment into an existing empty set; the patterns must move together with the rules
    // they belong to.
    target = std::move(moved);
    ASSERT_EQ(target.Count(), 1u);
    EXPECT_NE(target.Match("/in/tree1.tga", "tree1", 1, 1), nullptr);
    // A name that must not match shows that the pattern is still tested after the move, not merely
    // that the rule is there.
    EXPECT_EQ(target.Match("/in/rock.tga", "rock", 1, 1), nullptr);
}

}  // namespace
