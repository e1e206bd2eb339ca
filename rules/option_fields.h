// The one list of every field of TextureOptions, in the canonical order: the cache key's text,
// the report's changed options and its options hash are all made from it, so no field can be left
// out of one of them. visit(name, o.field...) is called once per field with that field of each
// record; name is the member's name (per-level fields are arrays of kOptionLevels).
#pragma once

#include "rules/texture_options.h"

// A field that came after cache keys and report hashes were first kept, visited as this wrapper:
// the key's text and the options hash leave it out while it holds its unset value (the
// value-initialised one), so every record that leaves it keeps the key and hash it had.
template <typename T> struct LaterField {
    const T& value;
    bool Set() const { return value != T{}; }
};

// A field added to TextureOptions must join the list; this size is the reminder.
static_assert(sizeof(TextureOptions) == 1368, "TextureOptions changed: add the new field to ForEachOptionField");

template <typename Visit, typename... Options> void ForEachOptionField(Visit&& visit, const Options&... o) {
#define TK_FIELD(name) visit(#name, o.name...)
    TK_FIELD(Skip); TK_FIELD(HighQuality); TK_FIELD(Allow3ColorModeDXT1); TK_FIELD(UseHQXUpscale);
    TK_FIELD(AllowNonPower2Size); TK_FIELD(NumMips); TK_FIELD(ScaleAlgorithm); TK_FIELD(ForceDXT);
    TK_FIELD(DXT24Type); TK_FIELD(DXT32Type); TK_FIELD(PlanarAlphaBorder);
    TK_FIELD(OpaqueDefaultMinR); TK_FIELD(OpaqueDefaultMinG); TK_FIELD(OpaqueDefaultMinB); TK_FIELD(OpaqueDefaultMinA);
    TK_FIELD(OpaqueDefaultMaxR); TK_FIELD(OpaqueDefaultMaxG); TK_FIELD(OpaqueDefaultMaxB); TK_FIELD(OpaqueDefaultMaxA);
    TK_FIELD(TransparentDefaultMinR); TK_FIELD(TransparentDefaultMinG); TK_FIELD(TransparentDefaultMinB);
    TK_FIELD(TransparentDefaultMinA); TK_FIELD(TransparentDefaultMaxR); TK_FIELD(TransparentDefaultMaxG);
    TK_FIELD(TransparentDefaultMaxB); TK_FIELD(TransparentDefaultMaxA);
    TK_FIELD(PreScaleX); TK_FIELD(PreScaleY); TK_FIELD(PreBlur); TK_FIELD(PreGaussianBlur); TK_FIELD(PreContrast);
    TK_FIELD(PreGamma); TK_FIELD(PreSharpen); TK_FIELD(PreSharpenPasses); TK_FIELD(PreAddNoise);
    TK_FIELD(PrePixelize); TK_FIELD(PreEqualize); TK_FIELD(PreNegate); TK_FIELD(PreEmboss); TK_FIELD(PreAlienify);
    TK_FIELD(LevelScaleAlgorithm); TK_FIELD(BlurCount); TK_FIELD(GaussianBlurCount); TK_FIELD(Contrast);
    TK_FIELD(Gamma); TK_FIELD(Sharpen); TK_FIELD(SharpenPasses); TK_FIELD(AddNoise); TK_FIELD(Pixelize);
    TK_FIELD(OpaqueMinR); TK_FIELD(OpaqueMinG); TK_FIELD(OpaqueMinB); TK_FIELD(OpaqueMinA);
    TK_FIELD(OpaqueMaxR); TK_FIELD(OpaqueMaxG); TK_FIELD(OpaqueMaxB); TK_FIELD(OpaqueMaxA);
    TK_FIELD(TransparentMinR); TK_FIELD(TransparentMinG); TK_FIELD(TransparentMinB); TK_FIELD(TransparentMinA);
    TK_FIELD(TransparentMaxR); TK_FIELD(TransparentMaxG); TK_FIELD(TransparentMaxB); TK_FIELD(TransparentMaxA);
    TK_FIELD(DoEqualize); TK_FIELD(DoNegate); TK_FIELD(DoEmboss); TK_FIELD(DoAlienify); TK_FIELD(VerboseCompress);
    TK_FIELD(DoPreview);
    TK_FIELD(IfWidthEq); TK_FIELD(IfHeightEq); TK_FIELD(IfWidthNEq); TK_FIELD(IfHeightNEq); TK_FIELD(IfWidthLt);
    TK_FIELD(IfHeightLt); TK_FIELD(IfWidthGt); TK_FIELD(IfHeightGt); TK_FIELD(IfWidthLtEq); TK_FIELD(IfHeightLtEq);
    TK_FIELD(IfWidthGtEq); TK_FIELD(IfHeightGtEq);
    TK_FIELD(IfFilenameMatches); TK_FIELD(IfPathnameMatches); TK_FIELD(IfComment);
    TK_FIELD(LinearMips); TK_FIELD(AlphaCoverage); TK_FIELD(DilateColour); TK_FIELD(NormalMap);
#define TK_LATER(name) visit(#name, LaterField<decltype(TextureOptions::name)>{o.name}...)
    TK_LATER(DdsFormat); TK_LATER(DdsSrgb);
#undef TK_LATER
#undef TK_FIELD
}
