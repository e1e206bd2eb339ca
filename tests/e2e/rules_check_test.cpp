// texkiln --check over one table of broken rules files, run through the built program: each case
// is a file's text (and, for the checks over the tree, the input folder's images) and the exact
// lines and status it must give. Every kind of the checker's table has a case.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "rules/rules_check.h"
#include "tests/e2e/texkiln_runner.h"

namespace {

using P = RulesProblem;

// One row of the table: the rules file to write, the images to put beside it, and what the program
// must print and return. It stays an aggregate, so rows can be brace-initialised and can leave off
// the trailing members that have defaults.
struct CheckCase {
    // Used for the failure trace, for the coverage test below, and to tell the Unreadable row,
    // whose file is never written. The program's output is compared with the lines, not with this
    // label, so the two have to be kept in step by hand.
    P kind;
    std::string text;
    std::vector<std::string> lines;  // <R> is the rules file, <T> the temporary folder
    // Rows that expect a problem keep 2. The rows whose lines are all notes set 0, while a note
    // next to a problem, as in the ImpossibleSize row, still gives 2.
    int status = 2;
    std::vector<std::string> images = {};  // below <T>/in; with any, the folder is checked too
};

// An array rather than a pointer, so that sizeof gives the full length, zero bytes included.
constexpr char kPngBytes[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0";
// The length is passed because a string built from the pointer alone would end at the first zero
// byte. The 1 taken off is the terminator the compiler adds to the literal. This has to stay above
// kCases, which copies it: objects of one source file are initialised in the order they are
// written.
const std::string kPng(kPngBytes, sizeof kPngBytes - 1);

const std::vector<CheckCase> kCases = {
    {P::Unreadable, "", {"<R>: cannot open rules file: No such file or directory"}},
    {P::NotRulesFile, kPng, {"<R>: is not a rules file (binary data): nothing in it is read"}},
    {P::NotRulesFile, "NumMips = 1\n", {"<R>: is not a rules file (no [section] line): nothing in it is read"}},
    {P::KeyBeforeSection, "NumMips = 1\n[rock]\nHighQuality = no\n",
     {"<R>:1: NumMips stands before any [section] and is never read"}},
    {P::UnknownKey, "[__RULE1]\nIfFilenameMatches = rock\nBlurCuont0 = 2\nWibble = 1\n",
     {"<R>:3: unknown key BlurCuont0: no option reads it, did you mean BlurCount0?",
      "<R>:4: unknown key Wibble: no option reads it"}},
    {P::KeyDoesNothing, "[rock]\nIfWidthEq = 64\nIfComment = \"rock \"\n",
     {"<R>:2: IfWidthEq does nothing in [rock]: only numbered rules test conditions",
      "<R>:3: IfComment does nothing in [rock]: a comment is written for a numbered rule only"}},
    {P::KeyInDefaults, "[__DEFAULT_KVNDXTOPTIONS__]\nIfWidthGt = 512\n",
     {"<R>:2: IfWidthGt in [__DEFAULT_KVNDXTOPTIONS__] becomes a condition of every rule"}},
    {P::NoEquals, "[rock]\nNumMips 1\n", {"<R>:2: NumMips has no '=' and sets nothing"}},
    {P::TextAfterValue, "[rock]\nHighQuality = no way\nNumMips = 4 ; fine\nSharpen0 = 1.5 // fine\n",
     {"<R>:2: HighQuality = no: the text after it ('way') is ignored; a value ends at its first blank unless quoted"}},
    {P::NotANumber, "[rock]\nNumMips = abc\nPreBlur = 1.5\nGamma0 = bright\nContrast1 = 1.2x\nGamma2 = 0.8\n",
     {"<R>:2: NumMips = abc is not a whole number: it is read as 32",
      "<R>:3: PreBlur = 1.5 is not a whole number: it is read as 1",
      "<R>:4: Gamma0 = bright is not a number: it is read as 0",
      "<R>:5: Contrast1 = 1.2x is not a number: it is read as 1.2"}},
    {P::OutOfRange, "[rock]\nDXT32Type = 9\nScaleAlgorithm = 8\nScaleAlgorithm3 = 12\nGamma0 = 3\nAlphaCoverage = 300\n"
                    "DdsFormat = BC6\n",
     {"<R>:2: DXT32Type = 9 is out of range (1, 3 or 5, else 5): it is forced to 5",
      "<R>:4: ScaleAlgorithm3 = 12 is out of range (0 to 8, else the value of ScaleAlgorithm): it is forced to 8",
      "<R>:5: Gamma0 = 3 is out of range (0 to 2, else the nearest of them): it is forced to 2",
      "<R>:6: AlphaCoverage = 300 is out of range (0 to 255, else 0): it is forced to 0",
      "<R>:7: note: DdsFormat only acts with --dds",
      "<R>:7: DdsFormat = BC6 is out of range (same, BC1, BC2, BC3, BC4, BC5 or BC7, else same): it is forced to same"}},
    {P::NotYesNo, "[rock]\nNormalMap = on\nLinearMips = true \nDilateColour = off\n",
     {"<R>:2: NormalMap = on is neither yes nor no (only the first character counts: 1 T Y for yes, 0 F N for no): "
      "NormalMap stays no",
      "<R>:4: DilateColour = off is neither yes nor no (only the first character counts: 1 T Y for yes, 0 F N for "
      "no): DilateColour stays no"}},
    {P::SurprisingValue, "[__RULE1]\nIfWidthLt = -5\nIfFilenameMatches = rock\n[moss]\nPreScaleX = 1\n",
     {"<R>:2: IfWidthLt = -5 sets no condition: a negative size means not set",
      "<R>:5: PreScaleX = 1 scales nothing: only a size above 1 does"}},
    {P::NearReservedSection, "[__RULE_1]\nNumMips = 1\n[__DEFAULT_KVNDXTOPTION__]\nNumMips = 2\n[__RULE01]\n",
     {"<R>:1: [__RULE_1] is not [__RULE1]: it is read only as the section of an image named '__RULE_1'",
      "<R>:3: [__DEFAULT_KVNDXTOPTION__] is not [__DEFAULT_KVNDXTOPTIONS__]: it is read only as the section of an "
      "image named '__DEFAULT_KVNDXTOPTION__'",
      "<R>:5: [__RULE01] is not [__RULE1]: it is read only as the section of an image named '__RULE01'"}},
    {P::RuleAfterGap, "[__RULE1]\nIfFilenameMatches = a\n[__RULE3]\nIfFilenameMatches = b\n",
     {"<R>:3: [__RULE3] is never read: there is no [__RULE2], and rules are read from __RULE1 up to the first "
      "missing number"}},
    {P::DuplicateSection, "[rock]\nNumMips = 1\n[moss]\nNumMips = 2\n[Rock]\nNumMips = 3\nHighQuality = no\n",
     {"<R>:5: [rock] appears again (first at line 1): its keys join that section, and a key set in both keeps its "
      "first value",
      "<R>:6: NumMips is set again in [rock]: line 2 is used, this line is not"}},
    {P::DuplicateKey, "[rock]\nNumMips = 4\nnummips = 5\n",
     {"<R>:3: nummips is set again in [rock]: line 2 is used, this line is not"}},
    {P::SectionWithExtension, "[rock.png]\nNumMips = 1\n[tree.bark]\nNumMips = 2\n",
     {"<R>:1: [rock.png] is never used: a per-file section is named after the image without its last extension, "
      "[rock]"}},
    {P::RuleWithoutCondition, "[__RULE1]\nNumMips = 1\n", {"<R>:1: [__RULE1] has no condition and never matches"}},
    {P::ImpossibleSize, "[__RULE1]\nIfWidthLtEq = 64\nIfWidthGtEq = 32\n",
     {"<R>:2: note: IfWidthLtEq = 64, IfWidthGtEq = 32 in [__RULE1] match images at least 64 wide and at most 32 "
      "wide (a size value is the left operand: 64 <= width)",
      "<R>:2: [__RULE1] can never match: no image is at least 64 wide and at most 32 wide"}},
    {P::SizeMeaning, "[__RULE1]\nIfWidthLtEq = 32\nIfHeightLtEq = 32\nNumMips = 1\n[__RULE2]\nIfHeightGt = 256\n",
     {"<R>:2: note: IfWidthLtEq = 32, IfHeightLtEq = 32 in [__RULE1] match images at least 32 wide and at least 32 "
      "high (a size value is the left operand: 32 <= width)",
      "<R>:6: note: IfHeightGt = 256 in [__RULE2] matches images less than 256 high (a size value is the left "
      "operand: 256 > height)"},
     0},
    {P::DdsOnly, "[__RULE1]\nIfFilenameMatches = *_n\nDdsFormat = bc5\nDdsSrgb = yes\n[rock]\nDdsFormat = BC7\n",
     {"<R>:3: note: DdsFormat only acts with --dds",
      "<R>:4: note: DdsSrgb only acts with --dds, and BC4 and BC5 have no sRGB form: their header stays UNORM",
      "<R>:6: note: DdsFormat only acts with --dds"},
     0},
    {P::PatternError, "[__RULE1]\nIfFilenameMatches = *_n[\n",
     {"<R>:2: IfFilenameMatches = *_n[ does not compile (missing terminating ] for character class): the rule never "
      "matches"}},
    {P::PatternExtension, "[__RULE1]\nIfFilenameMatches = *_n.*\n[__RULE2]\nIfFilenameMatches = rock\\.TGA\n"
                          "[__RULE3]\nIfFilenameMatches = tree.bark\n[__RULE4]\nIfPathnameMatches = *.png\n",
     {"<R>:2: IfFilenameMatches = *_n.* looks for the extension '.*', but names are matched without it: write *_n",
      "<R>:4: IfFilenameMatches = rock\\.TGA looks for the extension '\\.TGA', but names are matched without it: "
      "write rock"}},
    {P::PatternMatchesNothing, "[__RULE1]\nIfFilenameMatches = *_nrm\nNormalMap = yes\n[__RULE2]\nIfPathnameMatches = */ui/*\n",
     {"<R>:2: IfFilenameMatches = *_nrm matches no image of <T>/in",
      "<R>:5: IfPathnameMatches = */ui/* matches no image of <T>/in"},
     2, {"rock.tga", "moss_n.tga"}},
    {P::SectionMatchesNothing, "[rokc]\nNumMips = 1\n[ROCK]\nNumMips = 2\n",
     {"<R>:1: [rokc] matches no image of <T>/in"}, 2, {"rock.tga"}},
    {P::SectionShadowed, "[__RULE1]\nIfFilenameMatches = ro*\nNumMips = 1\n[rock]\nNumMips = 2\n[moss]\nNumMips = 3\n",
     {"<R>:4: [rock] is never used: [__RULE1] matches rock.tga first"}, 2, {"rock.tga", "moss.tga"}},
    {P::TextureCollision, "[rock]\nNumMips = 1\n",
     {"<R>: a/rock.tga and b/rock.png both write rock.dxtkvn: the later replaces the earlier"}, 2,
     {"a/rock.tga", "b/rock.png", "b/moss.png"}},
};

// Puts the path of the rules file in place of the first <R>; a line without one comes back
// unchanged. With "<T>/rules.cfg", "<R>:2: NumMips has" becomes "<T>/rules.cfg:2: NumMips has".
// Any <T> is left alone, since the output is masked to the same form.
std::string Expanded(std::string line, const std::string& rules) {
    const size_t at = line.find("<R>");
    if (at != std::string::npos) line.replace(at, 3, rules);
    return line;
}

TEST(RulesCheck, EveryBrokenFileIsNamedOnItsLine) {
    for (const CheckCase& c : kCases) {
        // The checks in the loop don't stop it, so one run can report several failing rows; the
        // trace tells which row each failure belongs to.
        SCOPED_TRACE(KindOf(c.kind).name + std::string(": ") + c.text);
        // Made anew for each row, so that the images of one row cannot match the patterns or
        // sections of the next.
        testsupport::TempDir dir;
        const std::string rules = dir / "rules.cfg";
        // For Unreadable the path is passed without a file behind it, which is what gives "No such
        // file or directory". An empty file would be a different case.
        if (c.kind != P::Unreadable) testsupport::WriteFile(rules, c.text);
        std::vector<std::string> args = {"--check", rules};
        // Without images no folder is passed, and the row tests the rules text alone. The kinds
        // that speak of <T>/in or of image names need the folder.
        if (!c.images.empty()) {
            for (const std::string& image : c.images) {
                // Empty files are enough, because these rows expect lines about names and paths,
                // not pixels. A name may hold a folder, as a/rock.tga does, and nothing here
                // creates in/ or in/a first: that is left to WriteFile.
                testsupport::WriteFile(dir / ("in/" + image), "");
            }
            args.push_back(dir / "in");
        }
        const e2e::Run run = e2e::RunTexkiln(args);
        std::vector<std::string> expected;
        for (const std::string& line : c.lines) expected.push_back(Expanded(line, "<T>/rules.cfg"));
        // The temporary path differs from run to run, so it is masked before comparing. Whole
        // vectors are compared: a missing, extra or reordered line fails the row.
        EXPECT_EQ(e2e::Lines(e2e::Masked(run.out, dir.path().string())), expected);
        EXPECT_EQ(run.exitStatus, c.status);
    }
}

// Compares the table with the checker's own list of kinds, so a kind added there without a row
// here fails by name.
TEST(RulesCheck, TheTableHasACaseForEveryKind) {
    // A set, since a kind may have more than one row, as NotRulesFile does.
    std::set<P> covered;
    for (const CheckCase& c : kCases) covered.insert(c.kind);
    for (const RulesProblemKind& kind : RulesProblemKinds()) EXPECT_TRUE(covered.count(kind.id)) << kind.name;
}

TEST(RulesCheck, TheExamplesRulesFileHasNoProblem) {
    // The two literals are joined by the compiler, which works only while TEXKILN_SOURCE_DIR is
    // defined as a quoted string.
    const std::string examples = TEXKILN_SOURCE_DIR "/examples";
    // The input folder is passed too, so the example rules are also checked against the example
    // images.
    const e2e::Run run = e2e::RunTexkiln({"--check", examples + "/KVNDXTOptions.cfg", examples + "/input"});
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    // Notes are allowed, as they leave the status at 0; a line of any other sort fails and is
    // printed. No output at all passes as well.
    for (const std::string& line : e2e::Lines(run.out)) EXPECT_NE(line.find(": note: "), std::string::npos) << line;
}

}  // namespace
