// TextureOptions: the complete option set of one texture — global options, per-level settings for
// levels 0 to 9, and the rule conditions and comment that let a record act as a rule. A plain value,
// copied whole. Construction gives every field its built-in default; ApplySection layers one section
// of a rules file (already loaded into IniStore) over the record: keys it sets replace fields, keys it
// lacks leave them, every value is forced into its range, and the per-level filter and clamp bounds
// are re-seeded from the global values on every application. Nothing is logged; nothing can fail.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pixels/scale_algorithm.h"

constexpr int kOptionLevels = 10;  // levels with settings of their own: 0 to 9

// The block format of the --dds copy (DdsFormat); kSame is the texture's own blocks. The numbers
// are those of the formats' names.
enum class DdsCopyFormat : int32_t { kSame = 0, kBc1 = 1, kBc2 = 2, kBc3 = 3, kBc4 = 4, kBc5 = 5, kBc7 = 7 };
// "same", "BC1", ... as a rules file spells it.
const char* DdsCopyFormatName(DdsCopyFormat format);

struct TextureOptions {
    template <typename T> using PerLevel = std::array<T, kOptionLevels>;

    bool Skip = false;
    bool HighQuality = true;
    bool Allow3ColorModeDXT1 = false;
    bool UseHQXUpscale = false;
    bool AllowNonPower2Size = false;
    int32_t NumMips = 32;
    int32_t ScaleAlgorithm = SCALEALGORITHM_LANCZOS3;
    int32_t ForceDXT = -1;
    int32_t DXT24Type = 1;
    int32_t DXT32Type = 5;
    int32_t PlanarAlphaBorder = 0;
    // Mip quality steps, each off by default (README, "Mip quality keys").
    bool LinearMips = false;
    int32_t AlphaCoverage = 0;  // the alpha-test reference 1..255; 0 is off
    bool DilateColour = false;
    bool NormalMap = false;
    // The --dds copy: its own block format and an sRGB header, both off by default (their unset
    // values are the value-initialised ones, as option_fields.h expects of later fields).
    DdsCopyFormat DdsFormat = DdsCopyFormat::kSame;
    bool DdsSrgb = false;

    int32_t OpaqueDefaultMinR = 0, OpaqueDefaultMinG = 0, OpaqueDefaultMinB = 0, OpaqueDefaultMinA = 255;
    int32_t OpaqueDefaultMaxR = 255, OpaqueDefaultMaxG = 255, OpaqueDefaultMaxB = 255, OpaqueDefaultMaxA = 255;
    int32_t TransparentDefaultMinR = 0, TransparentDefaultMinG = 0, TransparentDefaultMinB = 0,
            TransparentDefaultMinA = 0;
    int32_t TransparentDefaultMaxR = 255, TransparentDefaultMaxG = 255, TransparentDefaultMaxB = 255,
            TransparentDefaultMaxA = 255;

    int32_t PreScaleX = -1;
    int32_t PreScaleY = -1;
    int32_t PreBlur = 0;
    int32_t PreGaussianBlur = 0;
    float PreContrast = 1.0f;
    float PreGamma = 1.0f;
    float PreSharpen = 1.0f;
    int32_t PreSharpenPasses = 1;
    float PreAddNoise = 0.0f;
    int32_t PrePixelize = 1;
    bool PreEqualize = false, PreNegate = false, PreEmboss = false, PreAlienify = false;

    PerLevel<int32_t> LevelScaleAlgorithm = Filled<int32_t>(SCALEALGORITHM_LANCZOS3);
    PerLevel<int32_t> BlurCount = Filled<int32_t>(0);
    PerLevel<int32_t> GaussianBlurCount = Filled<int32_t>(0);
    PerLevel<float> Contrast = Filled<float>(1.0f);
    PerLevel<float> Gamma = Filled<float>(1.0f);
    PerLevel<float> Sharpen = Filled<float>(1.0f);
    PerLevel<int32_t> SharpenPasses = Filled<int32_t>(1);
    PerLevel<float> AddNoise = Filled<float>(0.0f);
    PerLevel<int32_t> Pixelize = Filled<int32_t>(1);
    PerLevel<int32_t> OpaqueMinR = Filled<int32_t>(0), OpaqueMinG = Filled<int32_t>(0),
                      OpaqueMinB = Filled<int32_t>(0), OpaqueMinA = Filled<int32_t>(255);
    PerLevel<int32_t> OpaqueMaxR = Filled<int32_t>(255), OpaqueMaxG = Filled<int32_t>(255),
                      OpaqueMaxB = Filled<int32_t>(255), OpaqueMaxA = Filled<int32_t>(255);
    PerLevel<int32_t> TransparentMinR = Filled<int32_t>(0), TransparentMinG = Filled<int32_t>(0),
                      TransparentMinB = Filled<int32_t>(0), TransparentMinA = Filled<int32_t>(0);
    PerLevel<int32_t> TransparentMaxR = Filled<int32_t>(255), TransparentMaxG = Filled<int32_t>(255),
                      TransparentMaxB = Filled<int32_t>(255), TransparentMaxA = Filled<int32_t>(255);
    PerLevel<bool> DoEqualize = Filled<bool>(false), DoNegate = Filled<bool>(false),
                   DoEmboss = Filled<bool>(false), DoAlienify = Filled<bool>(false),
                   VerboseCompress = Filled<bool>(false), DoPreview = Filled<bool>(false);

    // Rule conditions: a negative size value, or an empty pattern, is "not set".
    int32_t IfWidthEq = -1, IfHeightEq = -1, IfWidthNEq = -1, IfHeightNEq = -1;
    int32_t IfWidthLt = -1, IfHeightLt = -1, IfWidthGt = -1, IfHeightGt = -1;
    int32_t IfWidthLtEq = -1, IfHeightLtEq = -1, IfWidthGtEq = -1, IfHeightGtEq = -1;
    std::string IfFilenameMatches;  // every "*" of the file's text already widened to ".*"
    std::string IfPathnameMatches;  // likewise
    std::string IfComment;          // logged as the text it is when the rule is chosen

    // Field by field, the three texts included.
    bool operator==(const TextureOptions&) const = default;

    // Reads section of the rules file rulesPath (loaded in IniStore) over this record.
    void ApplySection(const char* rulesPath, const char* section);

    // Every field with this record's value as a rules file spells key and value (yes / no, numbers,
    // per-level keys with their level), in the order of ForEachOptionField (option_fields.h): the
    // conditions and the comment included, so the report's changed options and hash miss nothing.
    // kOnlySet leaves out the later fields (option_fields.h) that hold their unset value: the
    // texts the options hash is made of, the same for every record that leaves them unset.
    enum class LaterFields { kListed, kOnlySet };
    std::vector<std::pair<std::string, std::string>> Values(LaterFields later = LaterFields::kListed) const;

private:
    template <typename T> static PerLevel<T> Filled(T v) {
        PerLevel<T> a;
        a.fill(v);
        return a;
    }
};

// A TextureOptions loaded from a "__RULE%d" section.
using TextureRule = TextureOptions;

// The keys of a rules file, one entry per key ApplySection reads (level keys once per level), in
// reading order: what the rules-file checker and the reference know.
enum class OptionKeyType { Bool, Int, Float, Text, Choice };  // Choice: one of the words of its range
enum class OptionKeyGroup { Global, Level, Condition };
struct OptionKey {
    std::string name;   // "BlurCount3"
    std::string stem;   // "BlurCount" for a level key, else the name
    int level = -1;     // 0 to 9 for a level key
    OptionKeyType type = OptionKeyType::Int;
    OptionKeyGroup group = OptionKeyGroup::Global;
    std::string range;  // the values kept as written, and what others become; empty: any
};
const std::vector<OptionKey>& OptionKeys();
// The key of that name, letter case ignored, or null.
const OptionKey* FindOptionKey(const std::string& name);
// The field of key as a rules file spells it (yes / no, numbers, the text), e.g. for a default.
std::string OptionValue(const TextureOptions& options, const OptionKey& key);
// What the field of a number or yes/no key holds once value is read over options (parsed as
// IniStore reads it, then forced into its range), spelt as OptionValue spells it.
std::string ReadOptionValue(const TextureOptions& options, const OptionKey& key, const char* value);
