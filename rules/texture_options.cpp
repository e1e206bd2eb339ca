/*
 * Ties the keys of a rules file to the fields of TextureOptions through constant tables whose rows
 * pair a key name with a pointer to member and a range rule. ApplySection walks the tables with a
 * SectionReader and lays one section over the record, global keys first because the per-level
 * fields are seeded from them. KeyTable walks the same tables once, in the same order, and builds
 * a reader and a speller per key. OptionKeys, FindOptionKey, OptionValue and ReadOptionValue
 * answer from that list. A new row in a table reaches both paths, but a new table must be added to
 * both walks.
 */
#include "rules/texture_options.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <strings.h>
#include <span>
#include <variant>

#include "rules/ini_store.h"
#include "rules/option_fields.h"

namespace {

using TO = TextureOptions;

// How a whole-number key is forced into its accepted range after it has been read.
enum class IntRule {
    Any,                     // stored as read
    Clamp,                   // lo .. hi
    InsideOrFallback,        // a value outside lo .. hi becomes fallback
    DxtOrFallback,           // 1, 3 or 5; anything else becomes fallback
    InsideOrScaleAlgorithm,  // outside lo .. hi becomes the record's global ScaleAlgorithm
};

// Which numbers count depends on the rule: Clamp and InsideOrScaleAlgorithm use lo and hi,
// InsideOrFallback uses all three, DxtOrFallback uses fallback alone. The zeros given elsewhere in
// the tables are fillers.
struct IntRange {
    IntRule rule = IntRule::Any;
    int32_t lo = 0, hi = 0, fallback = 0;
};

constexpr IntRange kAny{};
// INT32_MAX as the upper bound also tells Words to write "or more" instead of a range.
constexpr IntRange kNotNegative{IntRule::Clamp, 0, INT32_MAX, 0};
constexpr IntRange kChannel{IntRule::Clamp, 0, 255, 0};
// The test is numeric, so it holds only while the accepted filters are numbered without foreign
// values between NEAREST and MITCHELL. A number outside them becomes LANCZOS3, not the nearest
// bound.
constexpr IntRange kFilter{IntRule::InsideOrFallback, SCALEALGORITHM_NEAREST, SCALEALGORITHM_MITCHELL,
                           SCALEALGORITHM_LANCZOS3};
// The fallback comes from the record at the time of reading, so the global ScaleAlgorithm has to
// be settled before a level key is forced.
constexpr IntRange kLevelFilter{IntRule::InsideOrScaleAlgorithm, SCALEALGORITHM_NEAREST,
                                SCALEALGORITHM_MITCHELL, 0};

// Both bounds are accepted values.
struct FloatRange {
    float lo, hi;
};

constexpr FloatRange kContrast{-0.5f, 1.7f};
constexpr FloatRange kGamma{0.0f, 2.0f};
constexpr FloatRange kSharpen{0.0f, 2.5f};
constexpr FloatRange kNoise{0.0f, 1.0f};

// The record is consulted for InsideOrScaleAlgorithm alone. With kChannel, 300 becomes 255; with
// InsideOrFallback over 0 to 255 and fallback 0, the same 300 becomes 0.
int32_t Force(int32_t v, const IntRange& r, const TO& options) {
    switch (r.rule) {
        case IntRule::Any: return v;
        case IntRule::Clamp: return std::clamp(v, r.lo, r.hi);
        case IntRule::InsideOrFallback: return (v < r.lo || v > r.hi) ? r.fallback : v;
        case IntRule::DxtOrFallback: return (v == 1 || v == 3 || v == 5) ? v : r.fallback;
        case IntRule::InsideOrScaleAlgorithm: return (v < r.lo || v > r.hi) ? options.ScaleAlgorithm : v;
    }
    // Every enumerator returns above; this line serves a rule value outside the enum.
    return v;
}

// A value that is not a number at all ("nan") lands on the lower bound rather than passing through.
float Force(float v, const FloatRange& r) {
    // The comparison is negated on purpose: a NaN fails every comparison, so "v < r.lo" would be
    // false and let it through.
    if (!(v >= r.lo)) return r.lo;
    if (!(v <= r.hi)) return r.hi;
    return v;
}

// These spellings are shared by Values, the option keys and the range texts, so a change here
// shows in all of them. The argument's type picks the overload; a string literal would convert to
// bool and come out as "yes".
std::string Spelt(bool v) { return v ? "yes" : "no"; }
std::string Spelt(int32_t v) { return std::to_string(v); }
std::string Spelt(float v) {
    char text[32];
    // "%g" keeps six significant digits, so 1.7f prints as "1.7" and not with the tail of its
    // binary value. The text is therefore rounded and need not read back to the identical float.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

// One key of the global part of the record.
struct BoolField { bool TO::*member; };
// A pointer to member names the field without naming a record, which lets one constant table serve
// any TextureOptions object.
struct IntField { int32_t TO::*member; IntRange range; };
struct FloatField { float TO::*member; FloatRange range; };
struct CopyFormatField { DdsCopyFormat TO::*member; };
struct GlobalKey {
    const char* name;
    std::variant<BoolField, IntField, FloatField, CopyFormatField> field;
};

// One per-level key: the name is the prefix followed by the level number.
struct LevelBool { TO::PerLevel<bool> TO::*member; };
struct LevelInt { TO::PerLevel<int32_t> TO::*member; IntRange range; };
struct LevelFloat { TO::PerLevel<float> TO::*member; FloatRange range; };
struct LevelKey {
    const char* prefix;
    std::variant<LevelBool, LevelInt, LevelFloat> field;
};

// One clamp bound: the global seed, its per-level entries, and the keys of both.
struct ClampBound {
    // The seed is one number for the whole record. ApplySection copies it into each entry of level
    // before the level keys are read.
    const char* defaultKey;
    const char* levelPrefix;
    int32_t TO::*seed;
    TO::PerLevel<int32_t> TO::*level;
};

const GlobalKey kSwitches[] = {
    {"Skip", BoolField{&TO::Skip}},
    {"HighQuality", BoolField{&TO::HighQuality}},
    {"Allow3ColorModeDXT1", BoolField{&TO::Allow3ColorModeDXT1}},
    {"UseHQXUpscale", BoolField{&TO::UseHQXUpscale}},
    {"AllowNonPower2Size", BoolField{&TO::AllowNonPower2Size}},
};

// NumMips falls back rather than clamps: 0 and 40 both become 32. PrePixelize clamps, so 0 becomes
// 1.
const GlobalKey kSourceFilters[] = {
    {"PreScaleX", IntField{&TO::PreScaleX, kAny}},
    {"PreScaleY", IntField{&TO::PreScaleY, kAny}},
    {"NumMips", IntField{&TO::NumMips, {IntRule::InsideOrFallback, 1, 32, 32}}},
    {"PreBlur", IntField{&TO::PreBlur, kNotNegative}},
    {"PreGaussianBlur", IntField{&TO::PreGaussianBlur, kNotNegative}},
    {"PreSharpenPasses", IntField{&TO::PreSharpenPasses, kNotNegative}},
    {"PrePixelize", IntField{&TO::PrePixelize, {IntRule::Clamp, 1, INT32_MAX, 0}}},
    {"PreContrast", FloatField{&TO::PreContrast, kContrast}},
    {"PreGamma", FloatField{&TO::PreGamma, kGamma}},
    {"PreSharpen", FloatField{&TO::PreSharpen, kSharpen}},
    {"PreAddNoise", FloatField{&TO::PreAddNoise, kNoise}},
    {"PreEqualize", BoolField{&TO::PreEqualize}},
    {"PreNegate", BoolField{&TO::PreNegate}},
    {"PreEmboss", BoolField{&TO::PreEmboss}},
    {"PreAlienify", BoolField{&TO::PreAlienify}},
};

// Kept in the list of tables read before the level loop, since LevelScaleAlgorithm takes both its
// seed and its fallback from this field.
const GlobalKey kScaleAlgorithm[] = {
    {"ScaleAlgorithm", IntField{&TO::ScaleAlgorithm, kFilter}},
};

// Opaque min R, G, B, A, opaque max R, G, B, A, then the transparent ones in the same order.
const ClampBound kClampBounds[] = {
    {"OpaqueDefaultMinR", "OpaqueMinR", &TO::OpaqueDefaultMinR, &TO::OpaqueMinR},
    {"OpaqueDefaultMinG", "OpaqueMinG", &TO::OpaqueDefaultMinG, &TO::OpaqueMinG},
    {"OpaqueDefaultMinB", "OpaqueMinB", &TO::OpaqueDefaultMinB, &TO::OpaqueMinB},
    {"OpaqueDefaultMinA", "OpaqueMinA", &TO::OpaqueDefaultMinA, &TO::OpaqueMinA},
    {"OpaqueDefaultMaxR", "OpaqueMaxR", &TO::OpaqueDefaultMaxR, &TO::OpaqueMaxR},
    {"OpaqueDefaultMaxG", "OpaqueMaxG", &TO::OpaqueDefaultMaxG, &TO::OpaqueMaxG},
    {"OpaqueDefaultMaxB", "OpaqueMaxB", &TO::OpaqueDefaultMaxB, &TO::OpaqueMaxB},
    {"OpaqueDefaultMaxA", "OpaqueMaxA", &TO::OpaqueDefaultMaxA, &TO::OpaqueMaxA},
    {"TransparentDefaultMinR", "TransparentMinR", &TO::TransparentDefaultMinR, &TO::TransparentMinR},
    {"TransparentDefaultMinG", "TransparentMinG", &TO::TransparentDefaultMinG, &TO::TransparentMinG},
    {"TransparentDefaultMinB", "TransparentMinB", &TO::TransparentDefaultMinB, &TO::TransparentMinB},
    {"TransparentDefaultMinA", "TransparentMinA", &TO::TransparentDefaultMinA, &TO::TransparentMinA},
    {"TransparentDefaultMaxR", "TransparentMaxR", &TO::TransparentDefaultMaxR, &TO::TransparentMaxR},
    {"TransparentDefaultMaxG", "TransparentMaxG", &TO::TransparentDefaultMaxG, &TO::TransparentMaxG},
    {"TransparentDefaultMaxB", "TransparentMaxB", &TO::TransparentDefaultMaxB, &TO::TransparentMaxB},
    {"TransparentDefaultMaxA", "TransparentMaxA", &TO::TransparentDefaultMaxA, &TO::TransparentMaxA},
};

// The level keys read after "ScaleAlgorithm%d" and the clamp bounds.
const LevelKey kLevelFilters[] = {
    {"BlurCount", LevelInt{&TO::BlurCount, kNotNegative}},
    {"GaussianBlurCount", LevelInt{&TO::GaussianBlurCount, kNotNegative}},
    {"Contrast", LevelFloat{&TO::Contrast, kContrast}},
    {"Gamma", LevelFloat{&TO::Gamma, kGamma}},
    {"Sharpen", LevelFloat{&TO::Sharpen, kSharpen}},
    {"SharpenPasses", LevelInt{&TO::SharpenPasses, kNotNegative}},
    {"AddNoise", LevelFloat{&TO::AddNoise, kNoise}},
    {"Pixelize", LevelInt{&TO::Pixelize, {IntRule::Clamp, 1, 65536, 0}}},
    {"DoEqualize", LevelBool{&TO::DoEqualize}},
    {"DoNegate", LevelBool{&TO::DoNegate}},
    {"DoEmboss", LevelBool{&TO::DoEmboss}},
    {"DoAlienify", LevelBool{&TO::DoAlienify}},
    {"VerboseCompress", LevelBool{&TO::VerboseCompress}},
    {"DoPreview", LevelBool{&TO::DoPreview}},
};

// The first three rows accept 1, 3 or 5 and ignore the two zeros. A ForceDXT of 4 becomes -1, a
// DXT24Type of 2 becomes 1, and a DXT32Type of 2 becomes 5. PlanarAlphaBorder outside 0 to 4
// becomes 0, so 5 does not stop at 4.
const GlobalKey kFormats[] = {
    {"ForceDXT", IntField{&TO::ForceDXT, {IntRule::DxtOrFallback, 0, 0, -1}}},
    {"DXT24Type", IntField{&TO::DXT24Type, {IntRule::DxtOrFallback, 0, 0, 1}}},
    {"DXT32Type", IntField{&TO::DXT32Type, {IntRule::DxtOrFallback, 0, 0, 5}}},
    {"PlanarAlphaBorder", IntField{&TO::PlanarAlphaBorder, {IntRule::InsideOrFallback, 0, 4, 0}}},
};

// AlphaCoverage has the same limits as a colour channel but another rule: 300 becomes 0 here,
// where kChannel would give 255.
const GlobalKey kMipQuality[] = {
    {"LinearMips", BoolField{&TO::LinearMips}},
    {"AlphaCoverage", IntField{&TO::AlphaCoverage, {IntRule::InsideOrFallback, 0, 255, 0}}},
    {"DilateColour", BoolField{&TO::DilateColour}},
    {"NormalMap", BoolField{&TO::NormalMap}},
};

// The numbers are stored as read, with no limit, so negative ones reach the record too.
const GlobalKey kSizeConditions[] = {
    {"IfWidthEq", IntField{&TO::IfWidthEq, kAny}},       {"IfHeightEq", IntField{&TO::IfHeightEq, kAny}},
    {"IfWidthNEq", IntField{&TO::IfWidthNEq, kAny}},     {"IfHeightNEq", IntField{&TO::IfHeightNEq, kAny}},
    {"IfWidthLt", IntField{&TO::IfWidthLt, kAny}},       {"IfHeightLt", IntField{&TO::IfHeightLt, kAny}},
    {"IfWidthGt", IntField{&TO::IfWidthGt, kAny}},       {"IfHeightGt", IntField{&TO::IfHeightGt, kAny}},
    {"IfWidthLtEq", IntField{&TO::IfWidthLtEq, kAny}},   {"IfHeightLtEq", IntField{&TO::IfHeightLtEq, kAny}},
    {"IfWidthGtEq", IntField{&TO::IfWidthGtEq, kAny}},   {"IfHeightGtEq", IntField{&TO::IfHeightGtEq, kAny}},
};

// The order is the order in which KeyTable lists the words. kBc7 has to stay last, because the "
// or " of that list is placed in front of it.
constexpr DdsCopyFormat kCopyFormats[] = {DdsCopyFormat::kSame, DdsCopyFormat::kBc1, DdsCopyFormat::kBc2,
                                          DdsCopyFormat::kBc3, DdsCopyFormat::kBc4, DdsCopyFormat::kBc5,
                                          DdsCopyFormat::kBc7};

// A word of kCopyFormats, letter case ignored; anything else is the texture's own blocks.
DdsCopyFormat ReadCopyFormat(const char* text) {
    // The accepted words are the ones DdsCopyFormatName returns, so renaming a format there also
    // changes what a rules file may say.
    for (const DdsCopyFormat format : kCopyFormats)
        if (strcasecmp(text, DdsCopyFormatName(format)) == 0) return format;
    // An unknown word does not keep the earlier setting: over a record that held BC7, a misspelt
    // word gives kSame.
    return DdsCopyFormat::kSame;
}

const GlobalKey kDdsCopy[] = {
    {"DdsFormat", CopyFormatField{&TO::DdsFormat}},
    {"DdsSrgb", BoolField{&TO::DdsSrgb}},
};

// Joins several lambdas into one object with an overloaded call, so std::visit picks the lambda by
// the type held in the variant. An alternative with no matching lambda fails to compile, which
// points to each visit that a new field type must be added to.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// Reads keys of one section over a record. Every key is read with the field's current value as its
// default, and its range rule is applied whether or not the key was there. A section the file does
// not have (most images' own) is asked once, not once per key.
class SectionReader {
public:
    // Path and section are kept as pointers and the record as a reference, so all three must
    // outlive the reader. Whether the section exists is settled here and not asked again.
    SectionReader(const char* path, const char* section, TO& options)
        : path_(path), section_(section), present_(IniStore::HasSection(path, section)), o_(options) {}

    void Read(std::span<const GlobalKey> keys) {
        for (const GlobalKey& k : keys) {
            std::visit(Overloaded{
                           [&](const BoolField& f) { Bool(k.name, o_.*f.member); },
                           [&](const IntField& f) { Int(k.name, o_.*f.member, f.range); },
                           [&](const FloatField& f) { Float(k.name, o_.*f.member, f.range); },
                           [&](const CopyFormatField& f) { CopyFormat(k.name, o_.*f.member); },
                       },
                       k.field);
        }
    }

    // The key name lives in the reader's own buffer and is used up within the same turn of the
    // loop, before the next LevelName call overwrites it.
    void Read(std::span<const LevelKey> keys, int level) {
        for (const LevelKey& k : keys) {
            const char* name = LevelName(k.prefix, level);
            std::visit(Overloaded{
                           [&](const LevelBool& f) { Bool(name, (o_.*f.member)[level]); },
                           [&](const LevelInt& f) { Int(name, (o_.*f.member)[level], f.range); },
                           [&](const LevelFloat& f) { Float(name, (o_.*f.member)[level], f.range); },
                       },
                       k.field);
        }
    }

    void Bool(const char* key, bool& field) {
        if (present_) IniStore::GetBool(path_, section_, key, field, &field);
    }

    // Force stands outside the test for the section, so a field that came in as -3 leaves as 0
    // under kNotNegative even when nothing was read.
    void Int(const char* key, int32_t& field, const IntRange& range) {
        if (present_) IniStore::GetInt(path_, section_, key, field, &field);
        field = Force(field, range, o_);
    }

    void Float(const char* key, float& field, const FloatRange& range) {
        if (present_) IniStore::GetFloat(path_, section_, key, field, &field);
        field = Force(field, range);
    }

    // A key that is absent leaves the field alone, while a key with an unknown word sets kSame
    // through ReadCopyFormat.
    void CopyFormat(const char* key, DdsCopyFormat& field) {
        char buffer[260];
        if (present_ && IniStore::GetString(path_, section_, key, buffer, nullptr)) field = ReadCopyFormat(buffer);
    }

    // Only a non-empty value replaces the text; patterns get every "*" widened to ".*".
    void Text(const char* key, std::string& field, bool widenStars) {
        char buffer[260];
        if (!present_ || !IniStore::GetString(path_, section_, key, buffer, nullptr)) return;
        if (!widenStars) {
            field = buffer;
            return;
        }
        // The old text is dropped first, so a pattern replaces the earlier one instead of
        // extending it. Only stars are rewritten: "wall*" becomes "wall.*", and a ".*" already in
        // the file becomes "..*".
        field.clear();
        for (const char* p = buffer; *p; ++p) {
            if (*p == '*') field += '.';
            field += *p;
        }
    }

    // Writes the prefix, one digit and the terminator into a buffer shared by all calls:
    // "OpaqueMinR" and 0 give "OpaqueMinR0". The result is valid until the next call. The level
    // must be 0 to 9, and the prefix at most 30 characters to fit the 32 bytes.
    const char* LevelName(const char* prefix, int level) {
        const size_t n = std::strlen(prefix);
        std::memcpy(levelName_, prefix, n);
        levelName_[n] = static_cast<char>('0' + level);
        levelName_[n + 1] = '\0';
        return levelName_;
    }

private:
    const char* path_;
    const char* section_;
    const bool present_;
    TO& o_;
    char levelName_[32];
};

// An eleventh level would make LevelName add 10 to '0', which is ':' in ASCII and no digit.
static_assert(kOptionLevels <= 10, "level keys carry a single digit");

}  // namespace

// Meant to be laid over what the record already holds, so sections can be applied one after
// another and the later one wins key by key. The level filters and clamp bounds are the exception,
// as they are seeded anew on each call: an OpaqueMinR0 of 20 from an earlier section falls back to
// OpaqueDefaultMinR here. The fields of kLevelFilters are not reseeded, so an earlier BlurCount0
// stays until a later section names it.
void TextureOptions::ApplySection(const char* rulesPath, const char* section) {
    SectionReader in(rulesPath, section, *this);

    in.Read(kSwitches);
    in.Read(kSourceFilters);
    // This and the clamp seeds below must come before the level loop, which copies them. Read
    // afterwards, they would reach the levels only at the next call.
    in.Read(kScaleAlgorithm);
    for (const ClampBound& b : kClampBounds) in.Int(b.defaultKey, this->*b.seed, kChannel);

    // Each level starts from the global values as they now stand, whether or not this section
    // names any of them, and only this section's level keys override that seed.
    for (int level = 0; level < kOptionLevels; ++level) {
        LevelScaleAlgorithm[level] = ScaleAlgorithm;
        for (const ClampBound& b : kClampBounds) (this->*b.level)[level] = this->*b.seed;

        // An out-of-range level filter returns to the global ScaleAlgorithm, already forced by
        // kFilter above.
        in.Int(in.LevelName("ScaleAlgorithm", level), LevelScaleAlgorithm[level], kLevelFilter);
        for (const ClampBound& b : kClampBounds)
            in.Int(in.LevelName(b.levelPrefix, level), (this->*b.level)[level], kChannel);
        in.Read(kLevelFilters, level);
    }

    in.Read(kFormats);
    in.Read(kMipQuality);
    in.Read(kDdsCopy);
    in.Read(kSizeConditions);
    // Patterns are stored widened, so OptionValue later shows "wall.*" for a file's "wall*".
    // IfComment is kept as written.
    in.Text("IfFilenameMatches", IfFilenameMatches, true);
    in.Text("IfPathnameMatches", IfPathnameMatches, true);
    in.Text("IfComment", IfComment, false);
}

namespace {

// The texts of Values: what a rules file would hold for each field.
class ValueWriter {
public:
    // ForEachOptionField calls this object with a name and a field, and the field's type picks the
    // overload. Fields of a type not covered here need an overload of their own, or they may
    // convert silently to another one.
    void operator()(const char* name, bool v) { values.emplace_back(name, Spelt(v)); }
    void operator()(const char* name, int32_t v) { values.emplace_back(name, Spelt(v)); }
    void operator()(const char* name, float v) { values.emplace_back(name, Spelt(v)); }
    void operator()(const char* name, const std::string& v) { values.emplace_back(name, v); }
    void operator()(const char* name, DdsCopyFormat v) { values.emplace_back(name, DdsCopyFormatName(v)); }
    // Leaves out a later field that is not set, unless the caller asked for kListed. The inner
    // value then goes through the overload for its own type.
    template <typename T> void operator()(const char* name, const LaterField<T>& f) {
        if (f.Set() || later == TO::LaterFields::kListed) (*this)(name, f.value);
    }
    template <typename T> void operator()(const char* name, const TO::PerLevel<T>& levels) {
        // The per-level filter's key has no "Level" in it.
        const std::string stem = std::strcmp(name, "LevelScaleAlgorithm") == 0 ? "ScaleAlgorithm" : name;
        // Yields one entry per level under the key a file would use, so Contrast at level 0
        // becomes "Contrast0".
        for (int level = 0; level < kOptionLevels; ++level) values.emplace_back(stem + std::to_string(level), Spelt(levels[level]));
    }

    TO::LaterFields later = TO::LaterFields::kListed;
    std::vector<std::pair<std::string, std::string>> values;
};

}  // namespace

// The words work in both directions: Values and OptionValue write them, and ReadCopyFormat
// compares against them.
const char* DdsCopyFormatName(DdsCopyFormat format) {
    switch (format) {
        case DdsCopyFormat::kSame: return "same";
        case DdsCopyFormat::kBc1: return "BC1";
        case DdsCopyFormat::kBc2: return "BC2";
        case DdsCopyFormat::kBc3: return "BC3";
        case DdsCopyFormat::kBc4: return "BC4";
        case DdsCopyFormat::kBc5: return "BC5";
        case DdsCopyFormat::kBc7: return "BC7";
    }
    return "same";
}

std::vector<std::pair<std::string, std::string>> TextureOptions::Values(LaterFields later) const {
    ValueWriter out;
    // Has to be set before the walk, as the writer decides on each later field when it meets it.
    out.later = later;
    ForEachOptionField(out, *this);
    // A member of a local object is not moved by a plain return, so std::move spares copying the
    // whole list.
    return std::move(out.values);
}

namespace {

// One key with the means to read a value into its field and to spell the field.
struct KeyAccess {
    OptionKey key;
    // Reads the text and applies the range rule in one step. It is empty for the text keys, so
    // callers must test it before calling.
    std::function<void(TO&, const char*)> read;
    std::function<std::string(const TO&)> show;
};

// Puts into words what Force does with the same range, so the two must change together. NumMips
// gives "1 to 32, else 32", PrePixelize "1 or more, less becomes 1", and a channel "0 to 255, else
// the nearest of them". An empty text means no limit.
std::string Words(const IntRange& r) {
    const std::string lo = std::to_string(r.lo), hi = std::to_string(r.hi), fallback = std::to_string(r.fallback);
    switch (r.rule) {
        case IntRule::Any: return "";
        case IntRule::Clamp: return r.hi == INT32_MAX ? lo + " or more, less becomes " + lo
                                                      : lo + " to " + hi + ", else the nearest of them";
        case IntRule::InsideOrFallback: return lo + " to " + hi + ", else " + fallback;
        case IntRule::DxtOrFallback: return "1, 3 or 5, else " + fallback;
        case IntRule::InsideOrScaleAlgorithm: return lo + " to " + hi + ", else the value of ScaleAlgorithm";
    }
    return "";
}

std::string Words(const FloatRange& r) { return Spelt(r.lo) + " to " + Spelt(r.hi) + ", else the nearest of them"; }

// Builds the key list from the tables ApplySection reads, keeping its order: global keys, then all
// keys of level 0, of level 1 and so on, then formats and conditions. The position of an entry
// matters, because AccessOf finds a key's functions by its index.
class KeyTable {
public:
    KeyTable() {
        Global(kSwitches);
        Global(kSourceFilters);
        Global(kScaleAlgorithm);
        for (const ClampBound& b : kClampBounds) Int(b.defaultKey, OptionKeyGroup::Global, b.seed, kChannel);
        for (int level = 0; level < kOptionLevels; ++level) {
            LevelIntKey("ScaleAlgorithm", level, &TO::LevelScaleAlgorithm, kLevelFilter);
            for (const ClampBound& b : kClampBounds) LevelIntKey(b.levelPrefix, level, b.level, kChannel);
            for (const LevelKey& k : kLevelFilters) {
                std::visit(Overloaded{
                               [&](const LevelBool& f) {
                                   // The functions outlive this loop, so they capture the member
                                   // pointer and the level by value; a reference to level would
                                   // dangle.
                                   Add(k.prefix, level, OptionKeyType::Bool, "",
                                       [m = f.member, level](TO& o, const char* v) {
                                           (o.*m)[level] = IniStore::ReadBool(v, (o.*m)[level]);
                                       },
                                       [m = f.member, level](const TO& o) { return Spelt((o.*m)[level]); });
                               },
                               [&](const LevelInt& f) { LevelIntKey(k.prefix, level, f.member, f.range); },
                               [&](const LevelFloat& f) {
                                   Add(k.prefix, level, OptionKeyType::Float, Words(f.range),
                                       [m = f.member, level, r = f.range](TO& o, const char* v) {
                                           (o.*m)[level] = Force(IniStore::ReadFloat(v), r);
                                       },
                                       [m = f.member, level](const TO& o) { return Spelt((o.*m)[level]); });
                               },
                           },
                           k.field);
            }
        }
        Global(kFormats);
        Global(kMipQuality);
        Global(kDdsCopy);
        Global(kSizeConditions, OptionKeyGroup::Condition);
        for (auto [name, member] : {std::pair{"IfFilenameMatches", &TO::IfFilenameMatches},
                                    std::pair{"IfPathnameMatches", &TO::IfPathnameMatches},
                                    std::pair{"IfComment", &TO::IfComment}}) {
            // The name is given twice, as the full key and as its stem, since a key without a
            // level has nothing to strip. The -1 marks that it belongs to no level.
            OptionKey key{name, name, -1, OptionKeyType::Text, OptionKeyGroup::Condition, ""};
            // No reader is given, which makes ReadOptionValue hand a text back as it was written.
            keys.push_back({key, nullptr, [m = member](const TO& o) { return o.*m; }});
        }
    }

    std::vector<KeyAccess> keys;

private:
    // The group changes only how the keys are labelled; reading and range rules are the same for
    // conditions.
    void Global(std::span<const GlobalKey> table, OptionKeyGroup group = OptionKeyGroup::Global) {
        for (const GlobalKey& k : table) {
            std::visit(Overloaded{
                           [&](const BoolField& f) {
                               OptionKey key{k.name, k.name, -1, OptionKeyType::Bool, group, ""};
                               keys.push_back({key,
                                               [m = f.member](TO& o, const char* v) { o.*m = IniStore::ReadBool(v, o.*m); },
                                               [m = f.member](const TO& o) { return Spelt(o.*m); }});
                           },
                           [&](const IntField& f) { Int(k.name, group, f.member, f.range); },
                           [&](const FloatField& f) {
                               OptionKey key{k.name, k.name, -1, OptionKeyType::Float, group, Words(f.range)};
                               keys.push_back({key,
                                               [m = f.member, r = f.range](TO& o, const char* v) {
                                                   o.*m = Force(IniStore::ReadFloat(v), r);
                                               },
                                               [m = f.member](const TO& o) { return Spelt(o.*m); }});
                           },
                           [&](const CopyFormatField& f) {
                               std::string words;
                               for (const DdsCopyFormat format : kCopyFormats) {
                                   // Nothing goes before the first word and " or " before kBc7,
                                   // which gives "same, BC1, BC2, BC3, BC4, BC5 or BC7" and then
                                   // ", else same".
                                   words += words.empty() ? "" : format == DdsCopyFormat::kBc7 ? " or " : ", ";
                                   words += DdsCopyFormatName(format);
                               }
                               OptionKey key{k.name, k.name, -1, OptionKeyType::Choice, group, words + ", else same"};
                               keys.push_back({key,
                                               [m = f.member](TO& o, const char* v) { o.*m = ReadCopyFormat(v); },
                                               [m = f.member](const TO& o) { return std::string(DdsCopyFormatName(o.*m)); }});
                           },
                       },
                       k.field);
        }
    }

    // The range arrives by reference but is captured as a copy, so the stored function does not
    // depend on the caller's object.
    void Int(const char* name, OptionKeyGroup group, int32_t TO::*member, const IntRange& range) {
        OptionKey key{name, name, -1, OptionKeyType::Int, group, Words(range)};
        keys.push_back({key,
                        [member, range](TO& o, const char* v) { o.*member = Force(IniStore::ReadInt(v), range, o); },
                        [member](const TO& o) { return Spelt(o.*member); }});
    }

    // Force gets the record being written, so an out-of-range level filter takes the
    // ScaleAlgorithm of that same record.
    void LevelIntKey(const char* prefix, int level, TO::PerLevel<int32_t> TO::*member, const IntRange& range) {
        Add(prefix, level, OptionKeyType::Int, Words(range),
            [member, level, range](TO& o, const char* v) { (o.*member)[level] = Force(IniStore::ReadInt(v), range, o); },
            [member, level](const TO& o) { return Spelt((o.*member)[level]); });
    }

    // Only the full name carries the digit: "Contrast" and 0 are stored as name "Contrast0" with
    // stem "Contrast" and level 0.
    void Add(const char* prefix, int level, OptionKeyType type, std::string range,
             std::function<void(TO&, const char*)> read, std::function<std::string(const TO&)> show) {
        OptionKey key{prefix + std::to_string(level), prefix, level, type, OptionKeyGroup::Level, std::move(range)};
        keys.push_back({std::move(key), std::move(read), std::move(show)});
    }
};

// Built at the first call and constant from then on, so references into it stay valid while the
// program runs.
const KeyTable& Keys() {
    static const KeyTable table;
    return table;
}

// Finds the functions by the key's distance from the start of OptionKeys(). The key must therefore
// be an element of that very list, as FindOptionKey returns it; a copy of an OptionKey has another
// address and gives a meaningless index.
const KeyAccess& AccessOf(const OptionKey& key) {
    const std::vector<KeyAccess>& keys = Keys().keys;
    return keys[static_cast<size_t>(&key - &OptionKeys()[0])];
}

}  // namespace

// Copies the keys out one for one. Sorting or filtering the list here would break AccessOf, which
// relies on equal positions in both vectors.
const std::vector<OptionKey>& OptionKeys() {
    static const std::vector<OptionKey> keys = [] {
        std::vector<OptionKey> list;
        for (const KeyAccess& k : Keys().keys) list.push_back(k.key);
        return list;
    }();
    return keys;
}

// Needs the full name, level digit included: "contrast0" is found, "contrast" alone is not. The
// pointer leads into the lasting list and suits OptionValue and ReadOptionValue; null means there
// is no such key.
const OptionKey* FindOptionKey(const std::string& name) {
    for (const OptionKey& key : OptionKeys())
        if (strcasecmp(key.name.c_str(), name.c_str()) == 0) return &key;
    return nullptr;
}

std::string OptionValue(const TextureOptions& options, const OptionKey& key) { return AccessOf(key).show(options); }

// Tells what the record would hold if the key were given this value, spelt as OptionValue spells
// it: "300" for OpaqueDefaultMinR gives "255". The key must come from OptionKeys().
std::string ReadOptionValue(const TextureOptions& options, const OptionKey& key, const char* value) {
    const KeyAccess& access = AccessOf(key);
    // Text keys come back exactly as passed in, without the widening of stars that ApplySection
    // does.
    if (!access.read) return value;
    // The reading is done on a copy, so the caller's record stays unchanged while rules that
    // depend on other fields still see its values.
    TextureOptions read = options;
    access.read(read, value);
    return access.show(read);
}
