// The key changes with everything that may change the output (any resolved option, a byte of the
// source, the DDS copy, the output generation, the image libraries) and with nothing else; the
// canonical options text names every field. Paths and dates never reach the key at all: the run
// tests (cache_run_test.cpp) move, rename and touch sources.
#include <gtest/gtest.h>

#include <functional>
#include <cmath>
#include <set>

#include "pipeline/cache/cache_key.h"
#include "store/digest.h"
#include "rules/texture_options.h"

namespace {

const std::string kDigest = Sha256Hex("source bytes");

TEST(CacheKey, EveryInputOfTheOutputChangesIt) {
    const TextureOptions base;
    const std::string baseKey = ImageKey(kDigest, base, false);
    EXPECT_EQ(baseKey, ImageKey(kDigest, TextureOptions(), false)) << "the key is a function of its inputs";
    EXPECT_TRUE(IsDigestText(baseKey));

    using Change = std::function<void(TextureOptions&)>;
    const std::vector<std::pair<const char*, Change>> optionChanges = {
        {"Skip", [](TextureOptions& o) { o.Skip = true; }},
        {"HighQuality", [](TextureOptions& o) { o.HighQuality = false; }},
        {"Allow3ColorModeDXT1", [](TextureOptions& o) { o.Allow3ColorModeDXT1 = true; }},
        {"UseHQXUpscale", [](TextureOptions& o) { o.UseHQXUpscale = true; }},
        {"NumMips", [](TextureOptions& o) { o.NumMips = 3; }},
        {"ForceDXT", [](TextureOptions& o) { o.ForceDXT = 3; }},
        {"DXT32Type", [](TextureOptions& o) { o.DXT32Type = 3; }},
        {"PlanarAlphaBorder", [](TextureOptions& o) { o.PlanarAlphaBorder = 1; }},
        {"TransparentDefaultMaxA", [](TextureOptions& o) { o.TransparentDefaultMaxA = 254; }},
        {"PreScaleX", [](TextureOptions& o) { o.PreScaleX = 64; }},
        {"PreGamma by one ulp", [](TextureOptions& o) { o.PreGamma = std::nextafter(1.0f, 2.0f); }},
        {"PreAlienify", [](TextureOptions& o) { o.PreAlienify = true; }},
        {"LevelScaleAlgorithm[9]", [](TextureOptions& o) { o.LevelScaleAlgorithm[9] = 1; }},
        {"Sharpen[3]", [](TextureOptions& o) { o.Sharpen[3] = 2.0f; }},
        {"OpaqueMinR[0]", [](TextureOptions& o) { o.OpaqueMinR[0] = 40; }},
        {"TransparentMaxA[5]", [](TextureOptions& o) { o.TransparentMaxA[5] = 1; }},
        {"VerboseCompress[0] (the log)", [](TextureOptions& o) { o.VerboseCompress[0] = true; }},
        {"DoPreview[1]", [](TextureOptions& o) { o.DoPreview[1] = true; }},
        {"IfWidthGtEq", [](TextureOptions& o) { o.IfWidthGtEq = 16; }},
        {"IfFilenameMatches", [](TextureOptions& o) { o.IfFilenameMatches = ".*_draft"; }},
        {"IfComment (the log)", [](TextureOptions& o) { o.IfComment = "(prop) "; }},
        {"DdsFormat BC1", [](TextureOptions& o) { o.DdsFormat = DdsCopyFormat::kBc1; }},
        {"DdsFormat BC2", [](TextureOptions& o) { o.DdsFormat = DdsCopyFormat::kBc2; }},
        {"DdsFormat BC3", [](TextureOptions& o) { o.DdsFormat = DdsCopyFormat::kBc3; }},
        {"DdsFormat BC4", [](TextureOptions& o) { o.DdsFormat = DdsCopyFormat::kBc4; }},
        {"DdsFormat BC5", [](TextureOptions& o) { o.DdsFormat = DdsCopyFormat::kBc5; }},
        {"DdsFormat BC7", [](TextureOptions& o) { o.DdsFormat = DdsCopyFormat::kBc7; }},
        {"DdsSrgb", [](TextureOptions& o) { o.DdsSrgb = true; }},
        {"DdsFormat BC7 with DdsSrgb", [](TextureOptions& o) { o.DdsFormat = DdsCopyFormat::kBc7; o.DdsSrgb = true; }},
        // Texts are length-prefixed: moving text between two fields is a change too.
        {"text moved between fields", [](TextureOptions& o) { o.IfPathnameMatches = "a"; o.IfComment = ""; }},
    };
    std::set<std::string> keys = {baseKey};
    for (const auto& [name, change] : optionChanges) {
        TextureOptions changed = base;
        change(changed);
        EXPECT_TRUE(keys.insert(ImageKey(kDigest, changed, false)).second) << name;
    }
    TextureOptions commentOnly = base;
    commentOnly.IfComment = "a";
    EXPECT_TRUE(keys.insert(ImageKey(kDigest, commentOnly, false)).second);

    EXPECT_TRUE(keys.insert(ImageKey(Sha256Hex("source byteS"), base, false)).second) << "a source byte";
    EXPECT_TRUE(keys.insert(ImageKey(kDigest, base, true)).second) << "the DDS copy";
    KeyBasis nextGeneration;
    ++nextGeneration.outputGeneration;
    EXPECT_TRUE(keys.insert(ImageKey(kDigest, base, false, nextGeneration)).second) << "the output generation";
    KeyBasis otherLibraries;
    otherLibraries.libraries += " png=10640";
    EXPECT_TRUE(keys.insert(ImageKey(kDigest, base, false, otherLibraries)).second) << "an image library";
    // The facts of a source are keyed apart from any texture of it.
    EXPECT_TRUE(keys.insert(SourceFactsKey(kDigest)).second);
    EXPECT_NE(SourceFactsKey(kDigest), SourceFactsKey(kDigest, nextGeneration));
}

// The canonical text is the same from build to build of one generation, so a shared cache keeps
// hitting across them: its lines are pinned, here by their digest, for the defaults and for a
// record with negative, large, fractional and text values; fields added later join only when set.
TEST(CacheKey, CanonicalTextIsStable) {
    TextureOptions varied;
    varied.NumMips = -3;
    varied.PreScaleX = 2147483647;
    varied.PreScaleY = -2147483647 - 1;
    varied.PreGamma = std::nextafter(1.0f, 2.0f);
    varied.Contrast[9] = -0.5f;
    varied.Sharpen[0] = 0.0f;
    varied.AddNoise[4] = 1e-40f;
    varied.OpaqueMaxB[7] = 12;
    varied.IfPathnameMatches = "a=1\nb";
    varied.IfComment = "(prop) ";
    const std::string defaults = CanonicalOptions(TextureOptions());
    EXPECT_EQ(defaults.substr(0, 20), "Skip=0\nHighQuality=1");
    EXPECT_NE(defaults.find("\nLevelScaleAlgorithm[9]="), std::string::npos);
    EXPECT_EQ(Sha256Hex(defaults), "e119d51ec976c30596e3560b3c19e412562d8132067f7a365100366ca74ca3db");
    EXPECT_EQ(Sha256Hex(CanonicalOptions(varied)), "c5dc0ac24c63701a35826e4f1038b1867fa39ac7a69de1e710da0d1c031cc1aa");
    // The copy's keys came later: unset, they are no line, so the texts above are as they were.
    EXPECT_EQ(defaults.find("Dds"), std::string::npos);
    TextureOptions copy;
    copy.DdsFormat = DdsCopyFormat::kBc5;
    copy.DdsSrgb = true;
    EXPECT_EQ(CanonicalOptions(copy), defaults + "DdsFormat=5\nDdsSrgb=1\n");
}

TEST(CacheKey, LibraryVersionsNameTheDecodersInThisProcess) {
    const std::string& versions = ImageLibraryVersions();
    for (const char* library : {"devil=", "png=", "jpeg=", "tiff=", "openjp2="}) {
        EXPECT_NE(versions.find(library), std::string::npos) << library << " in " << versions;
    }
}

// One after the other, as a run makes them: options that compare equal but write another text
// (a zero and a negative zero) still get keys of their own.
TEST(CacheKey, EachKeyIsItsOptionsWhateverCameBefore) {
    TextureOptions zero, negative, level;
    zero.PreAddNoise = 0.0f;
    negative.PreAddNoise = -0.0f;
    level.AddNoise[3] = -0.0f;
    ASSERT_TRUE(zero == negative);
    const std::string first = ImageKey(kDigest, zero, false);
    EXPECT_NE(ImageKey(kDigest, negative, false), first);
    EXPECT_NE(ImageKey(kDigest, level, false), first);
    EXPECT_NE(ImageKey(kDigest, level, false), ImageKey(kDigest, negative, false));
    EXPECT_EQ(ImageKey(kDigest, zero, false), first);
    EXPECT_EQ(ImageKey(kDigest, zero, true), ImageKey(kDigest, zero, true));
    EXPECT_NE(ImageKey(kDigest, zero, true), first);
    TextureOptions renamed = zero;
    renamed.IfComment = "another comment";
    EXPECT_NE(ImageKey(kDigest, renamed, false), first);
}

TEST(Digest, MatchesKnownValuesAndFiles) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    std::string hex;
    EXPECT_TRUE(Sha256OfFile(TEXKILN_SOURCE_DIR "/examples/input/notes.txt", &hex));
    EXPECT_TRUE(IsDigestText(hex));
    EXPECT_FALSE(Sha256OfFile("/nonexistent/file", &hex));
    EXPECT_FALSE(Sha256OfFile("/", &hex)) << "a folder has no bytes to hash";
    for (const char* bad : {"", "../../etc/passwd", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
                            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a"}) {
        EXPECT_FALSE(IsDigestText(bad)) << bad;
    }
}

}  // namespace
