// TextureOptions::ApplySection: every key reaches its field, ranges, reading order and level seeding.
#include "rules/texture_options.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/rules/rules_file.h"

namespace {

using rulestest::LoadedRules;
using Field = double (*)(const TextureOptions&);

// Writes the text under a section [s] and applies it to fresh options, so any field the text does
// not name shows its built-in value or what seeding made of it. Tests that need one section
// layered over another call ApplySection themselves on a single object.
TextureOptions Applied(const std::string& sectionText) {
    LoadedRules rules("[s]\n" + sectionText);
    TextureOptions o;
    o.ApplySection(rules.path(), "s");
    return o;
}

// One row ties a line of the file to the field it must change. The getter returns double so that
// flags, integers, floats and the format enum can share one table and one comparison.
struct GlobalKeyCase {
    const char* line;  // sets one key to a value other than its built-in default
    // A lambda without captures, which converts to the plain function pointer that Field is.
    Field field;
    // Flags are compared as numbers: yes is 1 and no is 0.
    double expected;
};

// Every global and condition key, written as a user would, to the field it must reach.
const GlobalKeyCase kGlobalKeys[] = {
    // line                         field                                                expected
    {"Skip=yes", [](const TextureOptions& o) -> double { return o.Skip; }, 1},
    {"HighQuality=no", [](const TextureOptions& o) -> double { return o.HighQuality; }, 0},
    {"Allow3ColorModeDXT1=y", [](const TextureOptions& o) -> double { return o.Allow3ColorModeDXT1; }, 1},
    {"UseHQXUpscale=1", [](const TextureOptions& o) -> double { return o.UseHQXUpscale; }, 1},
    {"AllowNonPower2Size=t", [](const TextureOptions& o) -> double { return o.AllowNonPower2Size; }, 1},
    {"PreScaleX=300", [](const TextureOptions& o) -> double { return o.PreScaleX; }, 300},
    {"PreScaleY=200", [](const TextureOptions& o) -> double { return o.PreScaleY; }, 200},
    {"NumMips=4", [](const TextureOptions& o) -> double { return o.NumMips; }, 4},
    {"PreBlur=2", [](const TextureOptions& o) -> double { return o.PreBlur; }, 2},
    {"PreGaussianBlur=3", [](const TextureOptions& o) -> double { return o.PreGaussianBlur; }, 3},
    {"PreSharpenPasses=4", [](const TextureOptions& o) -> double { return o.PreSharpenPasses; }, 4},
    {"PrePixelize=5", [](const TextureOptions& o) -> double { return o.PrePixelize; }, 5},
    {"PreContrast=1.25", [](const TextureOptions& o) -> double { return o.PreContrast; }, 1.25},
    {"PreGamma=0.5", [](const TextureOptions& o) -> double { return o.PreGamma; }, 0.5},
    {"PreSharpen=2", [](const TextureOptions& o) -> double { return o.PreSharpen; }, 2},
    {"PreAddNoise=0.25", [](const TextureOptions& o) -> double { return o.PreAddNoise; }, 0.25},
    {"PreEqualize=yes", [](const TextureOptions& o) -> double { return o.PreEqualize; }, 1},
    {"PreNegate=yes", [](const TextureOptions& o) -> double { return o.PreNegate; }, 1},
    {"PreEmboss=yes", [](const TextureOptions& o) -> double { return o.PreEmboss; }, 1},
    {"PreAlienify=yes", [](const TextureOptions& o) -> double { return o.PreAlienify; }, 1},
    {"ScaleAlgorithm=3", [](const TextureOptions& o) -> double { return o.ScaleAlgorithm; }, 3},
    {"OpaqueDefaultMinR=11", [](const TextureOptions& o) -> double { return o.OpaqueDefaultMinR; }, 11},
    {"OpaqueDefaultMinG=12", [](const TextureOptions& o) -> double { return o.OpaqueDefaultMinG; }, 12},
    {"OpaqueDefaultMinB=13", [](const TextureOptions& o) -> double { return o.OpaqueDefaultMinB; }, 13},
    {"OpaqueDefaultMinA=14", [](const TextureOptions& o) -> double { return o.OpaqueDefaultMinA; }, 14},
    {"OpaqueDefaultMaxR=21", [](const TextureOptions& o) -> double { return o.OpaqueDefaultMaxR; }, 21},
    {"OpaqueDefaultMaxG=22", [](const TextureOptions& o) -> double { return o.OpaqueDefaultMaxG; }, 22},
    {"OpaqueDefaultMaxB=23", [](const TextureOptions& o) -> double { return o.OpaqueDefaultMaxB; }, 23},
    {"OpaqueDefaultMaxA=24", [](const TextureOptions& o) -> double { return o.OpaqueDefaultMaxA; }, 24},
    {"TransparentDefaultMinR=31", [](const TextureOptions& o) -> double { return o.TransparentDefaultMinR; }, 31},
    {"TransparentDefaultMinG=32", [](const TextureOptions& o) -> double { return o.TransparentDefaultMinG; }, 32},
    {"TransparentDefaultMinB=33", [](const TextureOptions& o) -> double { return o.TransparentDefaultMinB; }, 33},
    {"TransparentDefaultMinA=34", [](const TextureOptions& o) -> double { return o.TransparentDefaultMinA; }, 34},
    {"TransparentDefaultMaxR=41", [](const TextureOptions& o) -> double { return o.TransparentDefaultMaxR; }, 41},
    {"TransparentDefaultMaxG=42", [](const TextureOptions& o) -> double { return o.TransparentDefaultMaxG; }, 42},
    {"TransparentDefaultMaxB=43", [](const TextureOptions& o) -> double { return o.TransparentDefaultMaxB; }, 43},
    {"TransparentDefaultMaxA=44", [](const TextureOptions& o) -> double { return o.TransparentDefaultMaxA; }, 44},
    {"ForceDXT=3", [](const TextureOptions& o) -> double { return o.ForceDXT; }, 3},
    {"DXT24Type=5", [](const TextureOptions& o) -> double { return o.DXT24Type; }, 5},
    {"DXT32Type=3", [](const TextureOptions& o) -> double { return o.DXT32Type; }, 3},
    {"PlanarAlphaBorder=2", [](const TextureOptions& o) -> double { return o.PlanarAlphaBorder; }, 2},
    {"LinearMips=yes", [](const TextureOptions& o) -> double { return o.LinearMips; }, 1},
    {"AlphaCoverage=128", [](const TextureOptions& o) -> double { return o.AlphaCoverage; }, 128},
    {"DilateColour=y", [](const TextureOptions& o) -> double { return o.DilateColour; }, 1},
    {"NormalMap=1", [](const TextureOptions& o) -> double { return o.NormalMap; }, 1},
    {"DdsFormat=BC7", [](const TextureOptions& o) -> double { return static_cast<int>(o.DdsFormat); }, 7},
    {"DdsSrgb=yes", [](const TextureOptions& o) -> double { return o.DdsSrgb; }, 1},
    {"IfWidthEq=1", [](const TextureOptions& o) -> double { return o.IfWidthEq; }, 1},
    {"IfHeightEq=2", [](const TextureOptions& o) -> double { return o.IfHeightEq; }, 2},
    {"IfWidthNEq=3", [](const TextureOptions& o) -> double { return o.IfWidthNEq; }, 3},
    {"IfHeightNEq=4", [](const TextureOptions& o) -> double { return o.IfHeightNEq; }, 4},
    {"IfWidthLt=5", [](const TextureOptions& o) -> double { return o.IfWidthLt; }, 5},
    {"IfHeightLt=6", [](const TextureOptions& o) -> double { return o.IfHeightLt; }, 6},
    {"IfWidthGt=7", [](const TextureOptions& o) -> double { return o.IfWidthGt; }, 7},
    {"IfHeightGt=8", [](const TextureOptions& o) -> double { return o.IfHeightGt; }, 8},
    {"IfWidthLtEq=9", [](const TextureOptions& o) -> double { return o.IfWidthLtEq; }, 9},
    {"IfHeightLtEq=10", [](const TextureOptions& o) -> double { return o.IfHeightLtEq; }, 10},
    {"IfWidthGtEq=11", [](const TextureOptions& o) -> double { return o.IfWidthGtEq; }, 11},
    {"IfHeightGtEq=12", [](const TextureOptions& o) -> double { return o.IfHeightGtEq; }, 12},
};

// All keys go into one section and are applied at once, so a key that wrote into another key's
// field would disturb that field's own row. The colour bounds have a different value each (11 to
// 14, 21 to 24, 31 to 34, 41 to 44) to make such a mix-up visible.
TEST(TextureOptionsKeys, EveryGlobalKeyReachesItsField) {
    std::string all;
    for (const GlobalKeyCase& c : kGlobalKeys) all += std::string(c.line) + "\n";
    const TextureOptions defaults;
    const TextureOptions o = Applied(all);
    for (const GlobalKeyCase& c : kGlobalKeys) {
        // Guards the table itself: a row whose expected value equals the built-in one would pass
        // even if the key were ignored. HighQuality is therefore set to no and Skip to yes.
        EXPECT_NE(c.field(defaults), c.expected) << c.line << ": pick a value other than the default";
        // The fractions in the table, such as 1.25 and 0.25, are exact in binary, so no wider
        // tolerance is needed even for fields kept as float.
        EXPECT_DOUBLE_EQ(c.field(o), c.expected) << c.line;
    }
}

using LevelField = double (*)(const TextureOptions&, int level);

// One row stands for a whole family of keys: the prefix is joined with each level number, so
// "Gamma" covers Gamma0, Gamma1 and so on.
struct LevelKeyCase {
    const char* prefix;
    LevelField field;
    // The same function supplies the value written to the file and the value expected back, so the
    // two cannot drift apart. It must stay within the range of each key that uses it, or the
    // forced value would differ from the expected one.
    double (*value)(int level);  // the value written for this level
};

// Differs from level to level, so a value that landed at the wrong index shows up.
double Small(int level) { return level; }
// Runs from 100 at level 0 to 109 at level 9, inside both the 0 to 255 of the colour bounds and
// the 1 to 65536 of Pixelize, so no value is changed by the range rules.
double Channel(int level) { return 100 + level; }
// Runs from 0.1 at level 0 to 1.0 at level 9. That last value is the upper limit of AddNoise, the
// narrowest of the ranges that use this function, so a larger step would be cut there.
double Fraction(int level) { return 0.1 * (level + 1); }
// Neighbouring levels differ, so an index off by one is caught. The values are written as 1 and 0,
// which are read as yes and no.
double Yes(int level) { return level % 2; }  // odd levels yes, even levels no
// Level 7 wraps round to 0 and level 8 to 1. The global filter is not set in this test, so a level
// whose key was missed would keep the seeded 7 and fail.
double Filter(int level) { return level % 7; }  // never the built-in 7

const LevelKeyCase kLevelKeys[] = {
    // prefix              field                                                          value
    {"ScaleAlgorithm", [](const TextureOptions& o, int i) -> double { return o.LevelScaleAlgorithm[i]; }, Filter},
    {"OpaqueMinR", [](const TextureOptions& o, int i) -> double { return o.OpaqueMinR[i]; }, Channel},
    {"OpaqueMinG", [](const TextureOptions& o, int i) -> double { return o.OpaqueMinG[i]; }, Channel},
    {"OpaqueMinB", [](const TextureOptions& o, int i) -> double { return o.OpaqueMinB[i]; }, Channel},
    {"OpaqueMinA", [](const TextureOptions& o, int i) -> double { return o.OpaqueMinA[i]; }, Channel},
    {"OpaqueMaxR", [](const TextureOptions& o, int i) -> double { return o.OpaqueMaxR[i]; }, Channel},
    {"OpaqueMaxG", [](const TextureOptions& o, int i) -> double { return o.OpaqueMaxG[i]; }, Channel},
    {"OpaqueMaxB", [](const TextureOptions& o, int i) -> double { return o.OpaqueMaxB[i]; }, Channel},
    {"OpaqueMaxA", [](const TextureOptions& o, int i) -> double { return o.OpaqueMaxA[i]; }, Channel},
    {"TransparentMinR", [](const TextureOptions& o, int i) -> double { return o.TransparentMinR[i]; }, Channel},
    {"TransparentMinG", [](const TextureOptions& o, int i) -> double { return o.TransparentMinG[i]; }, Channel},
    {"TransparentMinB", [](const TextureOptions& o, int i) -> double { return o.TransparentMinB[i]; }, Channel},
    {"TransparentMinA", [](const TextureOptions& o, int i) -> double { return o.TransparentMinA[i]; }, Channel},
    {"TransparentMaxR", [](const TextureOptions& o, int i) -> double { return o.TransparentMaxR[i]; }, Channel},
    {"TransparentMaxG", [](const TextureOptions& o, int i) -> double { return o.TransparentMaxG[i]; }, Channel},
    {"TransparentMaxB", [](const TextureOptions& o, int i) -> double { return o.TransparentMaxB[i]; }, Channel},
    {"TransparentMaxA", [](const TextureOptions& o, int i) -> double { return o.TransparentMaxA[i]; }, Channel},
    {"BlurCount", [](const TextureOptions& o, int i) -> double { return o.BlurCount[i]; }, Small},
    {"GaussianBlurCount", [](const TextureOptions& o, int i) -> double { return o.GaussianBlurCount[i]; }, Small},
    {"Contrast", [](const TextureOptions& o, int i) -> double { return o.Contrast[i]; }, Fraction},
    {"Gamma", [](const TextureOptions& o, int i) -> double { return o.Gamma[i]; }, Fraction},
    {"Sharpen", [](const TextureOptions& o, int i) -> double { return o.Sharpen[i]; }, Fraction},
    {"SharpenPasses", [](const TextureOptions& o, int i) -> double { return o.SharpenPasses[i]; }, Small},
    {"AddNoise", [](const TextureOptions& o, int i) -> double { return o.AddNoise[i]; }, Fraction},
    {"Pixelize", [](const TextureOptions& o, int i) -> double { return o.Pixelize[i]; }, Channel},
    {"DoEqualize", [](const TextureOptions& o, int i) -> double { return o.DoEqualize[i]; }, Yes},
    {"DoNegate", [](const TextureOptions& o, int i) -> double { return o.DoNegate[i]; }, Yes},
    {"DoEmboss", [](const TextureOptions& o, int i) -> double { return o.DoEmboss[i]; }, Yes},
    {"DoAlienify", [](const TextureOptions& o, int i) -> double { return o.DoAlienify[i]; }, Yes},
    {"VerboseCompress", [](const TextureOptions& o, int i) -> double { return o.VerboseCompress[i]; }, Yes},
    {"DoPreview", [](const TextureOptions& o, int i) -> double { return o.DoPreview[i]; }, Yes},
};

// Every level key is written for every level in a single section, then each is read back through
// its own getter. This catches a wrong array, a wrong index and a prefix mistaken for another,
// such as Sharpen3 and SharpenPasses3.
TEST(TextureOptionsKeys, EveryLevelKeyReachesItsLevel) {
    std::string all;
    for (const LevelKeyCase& c : kLevelKeys)
        for (int level = 0; level < kOptionLevels; ++level) {
            // Enough for the longest prefix with its level number, the equals sign and a %g value;
            // snprintf would cut a longer line and so change the key or value tested.
            char line[64];
            // %g writes whole numbers without a decimal point, so integer and flag keys get "100"
            // or "1", while fractions come out as "0.3".
            std::snprintf(line, sizeof line, "%s%d=%g\n", c.prefix, level, c.value(level));
            all += line;
        }
    const TextureOptions o = Applied(all);
    // Compared with a tolerance because the fractional fields are floats: 0.1 stored as float is
    // not the same number as 0.1 in double.
    for (const LevelKeyCase& c : kLevelKeys)
        for (int level = 0; level < kOptionLevels; ++level)
            EXPECT_NEAR(c.field(o, level), c.value(level), 1e-6) << c.prefix << level;
}

// The copy's keys layer as the other global values do: a section that does not name them keeps
// what came before, one that does replaces it.
TEST(TextureOptionsKeys, CopyKeysLayerLikeTheOtherGlobals) {
    // Three sections for three effects: [a] sets both keys, [b] names neither, and [c] names only
    // the format.
    LoadedRules rules("[a]\nDdsFormat=BC5\nDdsSrgb=yes\n[b]\nNumMips=2\n[c]\nDdsFormat=same\n");
    TextureOptions o;
    o.ApplySection(rules.path(), "a");
    // Nothing in [b] touches the copy's keys, so BC5 and yes must come through this step
    // unchanged.
    o.ApplySection(rules.path(), "b");
    EXPECT_EQ(o.DdsFormat, DdsCopyFormat::kBc5);
    EXPECT_TRUE(o.DdsSrgb);
    // "same" is a value like any other, so writing it replaces BC5, whereas leaving the key out
    // would have kept it. DdsSrgb is not named in [c] and stays on.
    o.ApplySection(rules.path(), "c");
    EXPECT_EQ(o.DdsFormat, DdsCopyFormat::kSame);
    EXPECT_TRUE(o.DdsSrgb);
    // Keys are looked up in any letter case. The result is dereferenced unchecked, so the name
    // given here must be one the key table has.
    EXPECT_EQ(OptionValue(o, *FindOptionKey("ddsformat")), "same");
    // The text is read by the key's own rules and given back in its standard spelling: "bc7"
    // becomes "BC7", and a word that is not a known format, such as "DXT5", becomes "same".
    EXPECT_EQ(ReadOptionValue(o, *FindOptionKey("DdsFormat"), "bc7"), "BC7");
    EXPECT_EQ(ReadOptionValue(o, *FindOptionKey("DdsFormat"), "DXT5"), "same");
}

// Each row lists what all three text fields must hold afterwards, so text that reached the wrong
// field is caught as well. An empty expectation means that the field stays as built in.
TEST(TextureOptionsKeys, TextKeys) {
    // Longer than the 259 characters that are read from a value, to show where the cut falls.
    const std::string longText(300, 'c');
    struct {
        const char* name;
        // A std::string and not a plain literal, because the long rows are put together at run
        // time.
        std::string section;
        std::string filename, pathname, comment;
    } cases[] = {
        // name                     section text                               filename     pathname      comment
        {"star widened", "IfFilenameMatches=tree*\n", "tree.*", "", ""},
        {"every star widened", "IfPathnameMatches=*a**b\n", "", ".*a.*.*b", ""},
        {"other text unchanged", "IfFilenameMatches='[a-c]+\\d?'\n", "[a-c]+\\d?", "", ""},
        {"comment as written", "IfComment=\"Big * trees\"\n", "", "", "Big * trees"},
        {"comment cut to 259", "IfComment=" + longText + "\n", "", "", std::string(259, 'c')},
        {"pattern read as 259, then widened", "IfFilenameMatches=" + std::string(258, 'x') + "**\n", 
         std::string(258, 'x') + ".*", "", ""},
    };
    // In the last row 258 letters and two stars make 260 characters. Reading keeps 259, which
    // drops the second star, and only then is the remaining one widened to .*, so the stored
    // pattern has 260 characters. Widening before the cut would give a different text.
    for (const auto& c : cases) {
        const TextureOptions o = Applied(c.section);
        EXPECT_EQ(o.IfFilenameMatches, c.filename) << c.name;
        EXPECT_EQ(o.IfPathnameMatches, c.pathname) << c.name;
        EXPECT_EQ(o.IfComment, c.comment) << c.name;
    }
}

// Covers three ways of giving no text: nothing after the equals sign, the word NULL, and a pair of
// quotes with nothing between. None of them clears a field, so a later section cannot remove a
// pattern or comment this way.
TEST(TextureOptionsKeys, EmptyTextKeepsTheEarlierText) {
    LoadedRules rules(
        "[first]\nIfFilenameMatches=tree*\nIfPathnameMatches=*rock*\nIfComment=hi\n"
        "[second]\nIfFilenameMatches=\nIfPathnameMatches=NULL\nIfComment=\"\"\n");
    // One object takes both sections in turn; with fresh options for the second there would be no
    // earlier text to keep.
    TextureOptions o;
    o.ApplySection(rules.path(), "first");
    o.ApplySection(rules.path(), "second");
    // The kept pattern is also not widened a second time, which would turn "tree.*" into
    // "tree..*".
    EXPECT_EQ(o.IfFilenameMatches, "tree.*");
    EXPECT_EQ(o.IfPathnameMatches, ".*rock.*");
    EXPECT_EQ(o.IfComment, "hi");
}

// One row gives a value as written and the value that must be stored. Rows at a limit (NumMips=32,
// AlphaCoverage=255) stand beside rows just past it, so that a limit moved by one is noticed.
struct RangeCase {
    const char* name;
    // One or more lines without a final newline, which the test adds.
    const char* section;
    Field field;
    double expected;
};

// Out-of-range values are not all treated alike. Some go to the nearest limit:
// OpaqueDefaultMaxA=300 gives 255. Others fall back to a fixed value: NumMips=40 gives 32, and
// AlphaCoverage=256 gives 0, not 255. A bad level filter takes the global filter of the same
// section, even one written after it. A word in a number key reads as 0 and is then ranged, so
// NumMips=many gives 32, while an unclear yes/no keeps the earlier value. PreScaleX and the size
// conditions are stored as read.
const RangeCase kRangeCases[] = {
    // name                        section text                          field                                                              expected
    {"NumMips 0 gives 32", "NumMips=0", [](const TextureOptions& o) -> double { return o.NumMips; }, 32},
    {"NumMips 40 gives 32", "NumMips=40", [](const TextureOptions& o) -> double { return o.NumMips; }, 32},
    {"NumMips 1 stays", "NumMips=1", [](const TextureOptions& o) -> double { return o.NumMips; }, 1},
    {"NumMips 32 stays", "NumMips=32", [](const TextureOptions& o) -> double { return o.NumMips; }, 32},
    {"ScaleAlgorithm 9 gives 7", "ScaleAlgorithm=9", [](const TextureOptions& o) -> double { return o.ScaleAlgorithm; }, 7},
    {"ScaleAlgorithm -1 gives 7", "ScaleAlgorithm=-1", [](const TextureOptions& o) -> double { return o.ScaleAlgorithm; }, 7},
    {"ScaleAlgorithm 0 stays", "ScaleAlgorithm=0", [](const TextureOptions& o) -> double { return o.ScaleAlgorithm; }, 0},
    {"ScaleAlgorithm 8 stays", "ScaleAlgorithm=8", [](const TextureOptions& o) -> double { return o.ScaleAlgorithm; }, 8},
    {"level filter 12 gives global", "ScaleAlgorithm5=12\nScaleAlgorithm=2",
     [](const TextureOptions& o) -> double { return o.LevelScaleAlgorithm[5]; }, 2},
    {"level filter -1 gives global", "ScaleAlgorithm0=-1\nScaleAlgorithm=4",
     [](const TextureOptions& o) -> double { return o.LevelScaleAlgorithm[0]; }, 4},
    {"OpaqueDefaultMaxA 300 gives 255", "OpaqueDefaultMaxA=300",
     [](const TextureOptions& o) -> double { return o.OpaqueDefaultMaxA; }, 255},
    {"TransparentDefaultMinR -1 gives 0", "TransparentDefaultMinR=-1",
     [](const TextureOptions& o) -> double { return o.TransparentDefaultMinR; }, 0},
    {"level OpaqueMinA -5 gives 0", "OpaqueMinA4=-5", [](const TextureOptions& o) -> double { return o.OpaqueMinA[4]; }, 0},
    {"only that level", "OpaqueMinA4=-5", [](const TextureOptions& o) -> double { return o.OpaqueMinA[3]; }, 255},
    {"level TransparentMaxB 256 gives 255", "TransparentMaxB9=256",
     [](const TextureOptions& o) -> double { return o.TransparentMaxB[9]; }, 255},
    {"PreContrast 2 gives 1.7", "PreContrast=2", [](const TextureOptions& o) -> double { return o.PreContrast; }, 1.7f},
    {"PreContrast -3 gives -0.5", "PreContrast=-3", [](const TextureOptions& o) -> double { return o.PreContrast; }, -0.5},
    {"PreGamma 5 gives 2", "PreGamma=5", [](const TextureOptions& o) -> double { return o.PreGamma; }, 2},
    {"PreGamma -1 gives 0", "PreGamma=-1", [](const TextureOptions& o) -> double { return o.PreGamma; }, 0},
    {"PreSharpen 3 gives 2.5", "PreSharpen=3", [](const TextureOptions& o) -> double { return o.PreSharpen; }, 2.5},
    {"PreAddNoise -1 gives 0", "PreAddNoise=-1", [](const TextureOptions& o) -> double { return o.PreAddNoise; }, 0},
    {"PreAddNoise 2 gives 1", "PreAddNoise=2", [](const TextureOptions& o) -> double { return o.PreAddNoise; }, 1},
    {"PreContrast nan gives -0.5", "PreContrast=nan", [](const TextureOptions& o) -> double { return o.PreContrast; }, -0.5},
    {"level Contrast -1 gives -0.5", "Contrast3=-1", [](const TextureOptions& o) -> double { return o.Contrast[3]; }, -0.5},
    {"level Gamma 3 gives 2", "Gamma0=3", [](const TextureOptions& o) -> double { return o.Gamma[0]; }, 2},
    {"level Sharpen -1 gives 0", "Sharpen2=-1", [](const TextureOptions& o) -> double { return o.Sharpen[2]; }, 0},
    {"level AddNoise 2 gives 1", "AddNoise1=2", [](const TextureOptions& o) -> double { return o.AddNoise[1]; }, 1},
    {"PreBlur -3 gives 0", "PreBlur=-3", [](const TextureOptions& o) -> double { return o.PreBlur; }, 0},
    {"PreGaussianBlur -3 gives 0", "PreGaussianBlur=-3", [](const TextureOptions& o) -> double { return o.PreGaussianBlur; }, 0},
    {"PreSharpenPasses -1 gives 0", "PreSharpenPasses=-1", [](const TextureOptions& o) -> double { return o.PreSharpenPasses; }, 0},
    {"PrePixelize 0 gives 1", "PrePixelize=0", [](const TextureOptions& o) -> double { return o.PrePixelize; }, 1},
    {"PrePixelize large stays", "PrePixelize=100000", [](const TextureOptions& o) -> double { return o.PrePixelize; }, 100000},
    {"level Pixelize 70000 gives 65536", "Pixelize2=70000", [](const TextureOptions& o) -> double { return o.Pixelize[2]; }, 65536},
    {"level Pixelize 0 gives 1", "Pixelize2=0", [](const TextureOptions& o) -> double { return o.Pixelize[2]; }, 1},
    {"level BlurCount -2 gives 0", "BlurCount9=-2", [](const TextureOptions& o) -> double { return o.BlurCount[9]; }, 0},
    {"level GaussianBlurCount -2 gives 0", "GaussianBlurCount4=-2",
     [](const TextureOptions& o) -> double { return o.GaussianBlurCount[4]; }, 0},
    {"level SharpenPasses -1 gives 0", "SharpenPasses3=-1", [](const TextureOptions& o) -> double { return o.SharpenPasses[3]; }, 0},
    {"ForceDXT 2 gives -1", "ForceDXT=2", [](const TextureOptions& o) -> double { return o.ForceDXT; }, -1},
    {"ForceDXT 0 gives -1", "ForceDXT=0", [](const TextureOptions& o) -> double { return o.ForceDXT; }, -1},
    {"ForceDXT 1 stays", "ForceDXT=1", [](const TextureOptions& o) -> double { return o.ForceDXT; }, 1},
    {"DXT24Type 0 gives 1", "DXT24Type=0", [](const TextureOptions& o) -> double { return o.DXT24Type; }, 1},
    {"DXT24Type 3 stays", "DXT24Type=3", [](const TextureOptions& o) -> double { return o.DXT24Type; }, 3},
    {"DXT32Type 4 gives 5", "DXT32Type=4", [](const TextureOptions& o) -> double { return o.DXT32Type; }, 5},
    {"DXT32Type 1 stays", "DXT32Type=1", [](const TextureOptions& o) -> double { return o.DXT32Type; }, 1},
    {"PlanarAlphaBorder 5 gives 0", "PlanarAlphaBorder=5", [](const TextureOptions& o) -> double { return o.PlanarAlphaBorder; }, 0},
    {"PlanarAlphaBorder -1 gives 0", "PlanarAlphaBorder=-1", [](const TextureOptions& o) -> double { return o.PlanarAlphaBorder; }, 0},
    {"PlanarAlphaBorder 4 stays", "PlanarAlphaBorder=4", [](const TextureOptions& o) -> double { return o.PlanarAlphaBorder; }, 4},
    {"AlphaCoverage 256 gives 0", "AlphaCoverage=256", [](const TextureOptions& o) -> double { return o.AlphaCoverage; }, 0},
    {"AlphaCoverage -1 gives 0", "AlphaCoverage=-1", [](const TextureOptions& o) -> double { return o.AlphaCoverage; }, 0},
    {"AlphaCoverage 255 stays", "AlphaCoverage=255", [](const TextureOptions& o) -> double { return o.AlphaCoverage; }, 255},
    {"AlphaCoverage word gives 0", "AlphaCoverage=half", [](const TextureOptions& o) -> double { return o.AlphaCoverage; }, 0},
    {"LinearMips maybe keeps false", "LinearMips=maybe", [](const TextureOptions& o) -> double { return o.LinearMips; }, 0},
    {"NormalMap 2 keeps false", "NormalMap=2", [](const TextureOptions& o) -> double { return o.NormalMap; }, 0},
    {"DdsFormat in any case", "DdsFormat=bc5", [](const TextureOptions& o) -> double { return static_cast<int>(o.DdsFormat); }, 5},
    {"DdsFormat BC1 stays", "DdsFormat=BC1", [](const TextureOptions& o) -> double { return static_cast<int>(o.DdsFormat); }, 1},
    {"DdsFormat BC2 stays", "DdsFormat=BC2", [](const TextureOptions& o) -> double { return static_cast<int>(o.DdsFormat); }, 2},
    {"DdsFormat BC3 stays", "DdsFormat=BC3", [](const TextureOptions& o) -> double { return static_cast<int>(o.DdsFormat); }, 3},
    {"DdsFormat BC4 stays", "DdsFormat=BC4", [](const TextureOptions& o) -> double { return static_cast<int>(o.DdsFormat); }, 4},
    {"DdsFormat BC6 gives same", "DdsFormat=BC6", [](const TextureOptions& o) -> double { return static_cast<int>(o.DdsFormat); }, 0},
    {"DdsFormat number gives same", "DdsFormat=7", [](const TextureOptions& o) -> double { return static_cast<int>(o.DdsFormat); }, 0},
    {"DdsFormat quoted", "DdsFormat=\"BC7\"", [](const TextureOptions& o) -> double { return static_cast<int>(o.DdsFormat); }, 7},
    {"DdsFormat BC7x gives same", "DdsFormat=BC7x", [](const TextureOptions& o) -> double { return static_cast<int>(o.DdsFormat); }, 0},
    {"DdsSrgb maybe keeps false", "DdsSrgb=maybe", [](const TextureOptions& o) -> double { return o.DdsSrgb; }, 0},
    {"PreScaleX stored as read", "PreScaleX=-100", [](const TextureOptions& o) -> double { return o.PreScaleX; }, -100},
    {"IfWidthEq -7 stored as read", "IfWidthEq=-7", [](const TextureOptions& o) -> double { return o.IfWidthEq; }, -7},
    {"IfHeightGtEq large stored", "IfHeightGtEq=99999", [](const TextureOptions& o) -> double { return o.IfHeightGtEq; }, 99999},
    {"words read as 0 then ranged", "NumMips=many", [](const TextureOptions& o) -> double { return o.NumMips; }, 32},
    {"keys in any case", "nummips=3", [](const TextureOptions& o) -> double { return o.NumMips; }, 3},
    {"yes/no digit 2 keeps true", "HighQuality=2", [](const TextureOptions& o) -> double { return o.HighQuality; }, 1},
    {"yes/no digit 2 keeps false", "Skip=2", [](const TextureOptions& o) -> double { return o.Skip; }, 0},
    {"NULL keeps the field", "NumMips=NULL", [](const TextureOptions& o) -> double { return o.NumMips; }, 32},
};

// Each row gets fresh options, so a row that says a value is kept refers to the built-in one.
TEST(TextureOptionsRanges, ValuesAreForcedIntoRange) {
    for (const RangeCase& c : kRangeCases) {
        const TextureOptions o = Applied(std::string(c.section) + "\n");
        // The tolerance covers limits that a float cannot hold exactly, such as 1.7.
        EXPECT_NEAR(c.field(o), c.expected, 1e-6) << c.name;
    }
}

// Seeding: every application sets each level's filter and clamp bounds from the global values.
TEST(TextureOptionsSeeding, OwnSectionFilterReachesEveryLevel) {
    // The defaults give level 5 a filter of its own, and the second section names only the global
    // filter. Applying that section seeds all levels from its 3, so the 2 of level 5 is lost as
    // well.
    LoadedRules rules(
        "[__DEFAULT_KVNDXTOPTIONS__]\nScaleAlgorithm=4\nScaleAlgorithm5=2\n"
        "[rock01]\nScaleAlgorithm=3\n");
    TextureOptions o;
    o.ApplySection(rules.path(), "__DEFAULT_KVNDXTOPTIONS__");
    // Checked before the second section is applied, to show that level 5 really differed from the
    // global 4 and that the later 3 is a change.
    EXPECT_EQ(o.LevelScaleAlgorithm[5], 2);
    EXPECT_EQ(o.LevelScaleAlgorithm[4], 4);
    o.ApplySection(rules.path(), "rock01");
    for (int level = 0; level < kOptionLevels; ++level) EXPECT_EQ(o.LevelScaleAlgorithm[level], 3) << level;
}

// Applying a section is never without effect, even if it has no keys: level filters and clamp
// bounds return to the global values, while all other fields keep what the earlier section gave
// them.
TEST(TextureOptionsSeeding, EmptyOrMissingSectionReseedsOnlyFilterAndBounds) {
    // Three levels get values that differ from their globals (1 against 6, 90 against 40, 100
    // against 200), so that reseeding can be seen. The remaining keys set fields that must carry
    // over.
    LoadedRules rules(
        "[__DEFAULT_KVNDXTOPTIONS__]\nScaleAlgorithm=6\nOpaqueDefaultMinR=40\nTransparentDefaultMaxA=200\n"
        "ScaleAlgorithm2=1\nOpaqueMinR3=90\nTransparentMaxA1=100\nBlurCount7=2\nContrast4=1.5\n"
        "DoPreview6=yes\nNumMips=5\nIfWidthEq=64\nIfComment=c\n"
        "LinearMips=yes\nAlphaCoverage=90\nDilateColour=yes\nNormalMap=yes\n"
        "[empty]\n");
    TextureOptions seeded;
    seeded.ApplySection(rules.path(), "__DEFAULT_KVNDXTOPTIONS__");
    // Fatal checks on the starting point: if these levels already held the global values, the
    // expectations after reseeding would prove nothing.
    ASSERT_EQ(seeded.OpaqueMinR[3], 90);
    ASSERT_EQ(seeded.LevelScaleAlgorithm[2], 1);

    for (const char* section : {"empty", "no such section"}) {
        // A new copy for each section name, so the second pass does not start from levels that the
        // first has already reseeded.
        TextureOptions o = seeded;
        o.ApplySection(rules.path(), section);
        // Per-level filter and clamp bounds go back to the global values...
        EXPECT_EQ(o.LevelScaleAlgorithm[2], 6) << section;
        EXPECT_EQ(o.OpaqueMinR[3], 40) << section;
        EXPECT_EQ(o.TransparentMaxA[1], 200) << section;
        // ...the rest carries over unchanged.
        TextureOptions expected = seeded;
        // Only these three arrays need refilling. No level key was written for the other bounds,
        // so their levels already hold the global values and seeding leaves them as they are.
        expected.LevelScaleAlgorithm.fill(6);
        expected.OpaqueMinR.fill(40);
        expected.TransparentMaxA.fill(200);
        // The single checks name the field that went wrong; the comparison of whole objects at the
        // end covers the fields not listed here.
        EXPECT_EQ(o.BlurCount[7], 2) << section;
        EXPECT_FLOAT_EQ(o.Contrast[4], 1.5f) << section;
        EXPECT_TRUE(o.DoPreview[6]) << section;
        EXPECT_EQ(o.NumMips, 5) << section;
        EXPECT_EQ(o.IfWidthEq, 64) << section;
        EXPECT_EQ(o.IfComment, "c") << section;
        EXPECT_TRUE(o.LinearMips && o.DilateColour && o.NormalMap && o.AlphaCoverage == 90) << section;
        EXPECT_TRUE(o == expected) << section;
    }
}

// A section the file lacks is not read key by key, yet every range rule still holds as for an
// empty section: out-of-range values carried in come out the same.
TEST(TextureOptionsSeeding, MissingSectionForcesRangesAsAnEmptyOne) {
    LoadedRules rules("[empty]\n");
    // The fields are set directly and not through keys, which is how values outside their ranges
    // get in: reading them from a file would already have forced them.
    TextureOptions carried;
    carried.PrePixelize = 0;
    carried.Pixelize[3] = 0;
    carried.Contrast[2] = 9.0f;
    carried.Gamma[1] = -1.0f;
    carried.DXT24Type = 2;
    carried.PlanarAlphaBorder = 9;
    carried.AlphaCoverage = 300;
    // This value is also the seed for the levels. The level bounds must therefore end at 255 and
    // not at 400, which the check on OpaqueMinG[5] confirms.
    carried.OpaqueDefaultMinG = 400;
    // Three copies of the same start, one for each way of finding no keys: a section without
    // lines, a section the file lacks, and a file that cannot be opened.
    TextureOptions empty = carried, missing = carried, unloaded = carried;
    empty.ApplySection(rules.path(), "empty");
    missing.ApplySection(rules.path(), "no such section");
    unloaded.ApplySection("/nonexistent/rules.cfg", "empty");
    // These checks show that the ranges were really forced. Comparing the three results with each
    // other alone would also succeed if none of the calls did anything.
    EXPECT_EQ(empty.PrePixelize, 1);
    EXPECT_EQ(empty.Pixelize[3], 1);
    EXPECT_EQ(empty.OpaqueMinG[5], 255);
    EXPECT_TRUE(missing == empty);
    EXPECT_TRUE(unloaded == empty);
}

// A path that cannot be opened is no reason to return early: the levels are still seeded from the
// global values already in the object. A caller can thus rely on level filters and bounds agreeing
// with the globals after any call without level keys.
TEST(TextureOptionsSeeding, UnloadedFileStillSeeds) {
    TextureOptions o;
    // Set in code, since there is no file to read from. The filter is moved off the built-in 7, so
    // that levels left untouched would be noticed.
    o.ScaleAlgorithm = 1;
    o.OpaqueDefaultMaxG = 128;
    o.BlurCount[3] = 4;
    o.ApplySection("/nonexistent/rules.cfg", "s");
    for (int level = 0; level < kOptionLevels; ++level) {
        EXPECT_EQ(o.LevelScaleAlgorithm[level], 1);
        EXPECT_EQ(o.OpaqueMaxG[level], 128);
    }
    // Blur counts have no global value to be seeded from, so the one set before the call stays.
    EXPECT_EQ(o.BlurCount[3], 4);
}

// Both level keys stand before their global keys in the text and still win, so seeding depends on
// the global value and not on the order of the lines. Level 2 keeps 7 while level 1 takes 100.
TEST(TextureOptionsSeeding, LevelKeysOfTheSameSectionOverrideTheSeed) {
    const TextureOptions o = Applied("OpaqueMaxR2=7\nOpaqueDefaultMaxR=100\nScaleAlgorithm8=0\nScaleAlgorithm=5\n");
    EXPECT_EQ(o.OpaqueMaxR[2], 7);
    EXPECT_EQ(o.OpaqueMaxR[1], 100);
    // Filter 0 is a valid choice and must not be taken for "not set", which would give this level
    // the global 5.
    EXPECT_EQ(o.LevelScaleAlgorithm[8], 0);
    EXPECT_EQ(o.LevelScaleAlgorithm[9], 5);
}

// [s] and [S] are one section because letter case does not count, and their lines are joined
// although [t] stands between them. For a key given twice the earlier line wins, so NumMips is 4
// and not 8.
TEST(TextureOptionsSeeding, FirstLineWinsAcrossMergedSections) {
    LoadedRules rules("[s]\nNumMips=4\n[t]\nNumMips=6\n[S]\nNumMips=8\nPreBlur=3\n");
    TextureOptions o;
    o.ApplySection(rules.path(), "s");
    EXPECT_EQ(o.NumMips, 4);
    // PreBlur appears only in the later part, which shows that this part is read and not dropped
    // as a repeated section.
    EXPECT_EQ(o.PreBlur, 3);
}

}  // namespace
