/*
 * Applies the option-driven filters to the source image and to each level made from it, then the
 * quality steps on a level's raw RGBA pixels. Filters change the image in place, so each one works
 * on the result of those before it and their order is part of the outcome. The two Any functions
 * tell the caller beforehand whether a level will be changed at all.
 */
#include <IL/il.h>
#include <IL/ilu.h>

#include <cmath>
#include <cstdarg>

#include "pipeline/build_steps.h"
#include "pixels/pixel_passes.h"
#include "image/tex_image.h"
#include "rules/texture_options.h"

namespace {

// A library filter without a TexImage operation of its own: bind, call, drain the errors.
void RunFilter(TexImage& image, ILboolean (*filter)()) {
    // ILU filters take no image argument; they work on whichever image is bound.
    image.Bind();
    filter();
    CheckImageErrors();
}

// The number is a pass count for the blurs but a block size for iluPixelize. Callers test it to be
// positive first, so the unsigned cast never wraps.
void RunPasses(TexImage& image, ILboolean (*filter)(ILuint), int32_t passes) {
    image.Bind();
    filter(static_cast<ILuint>(passes));
    CheckImageErrors();
}

// A yes/no level filter and its two trace lines.
void YesNoFilter(TexImage& image, bool on, ILboolean (*filter)(), const char* name, const LevelTrace& trace) {
    if (on) {
        // Traced before the filter runs, so that any library error text follows the line naming
        // its filter.
        trace(" - %s: yes\n", name);
        RunFilter(image, filter);
    } else {
        trace(" - %s: no (skipped)\n", name);
    }
}

}  // namespace

void LevelTrace::operator()(const char* format, ...) const {
    // This spares the formatting only; the caller's arguments are evaluated even when tracing is
    // off.
    if (!on) return;
    va_list args;
    va_start(args, format);
    log.LogV(kLogDefault, format, args);
    va_end(args);
}

// Neighbouring floats around 1.0 lie about 6e-8 or more apart, so this is true for every number
// except exactly 1.0f. NaN compares false and counts as no difference, which leaves the filter
// off.
bool DiffersFromOne(float value) { return std::fabs(value - 1.0f) >= 1e-9f; }

void ApplySourceFilters(const TextureOptions& o, TexImage& source) {
    if (o.PreBlur > 0) RunPasses(source, iluBlurAvg, o.PreBlur);
    if (o.PreGaussianBlur > 0) RunPasses(source, iluBlurGaussian, o.PreGaussianBlur);
    if (DiffersFromOne(o.PreContrast)) source.ApplyContrast(o.PreContrast);
    if (DiffersFromOne(o.PreGamma)) source.ApplyGamma(o.PreGamma);
    // A sharpen value alone does nothing: with 0 passes the step is skipped, whatever the value.
    if (DiffersFromOne(o.PreSharpen) && o.PreSharpenPasses >= 1) source.ApplySharpen(o.PreSharpen, o.PreSharpenPasses);
    if (o.PreAddNoise >= 1e-9f) source.ApplyNoise(o.PreAddNoise);
    // Blocks of one pixel would leave the picture as it is, so pixelizing starts at 2.
    if (o.PrePixelize >= 2) RunPasses(source, iluPixelize, o.PrePixelize);
    if (o.PreEqualize) RunFilter(source, iluEqualize);
    if (o.PreNegate) RunFilter(source, iluNegative);
    if (o.PreEmboss) RunFilter(source, iluEmboss);
    if (o.PreAlienify) RunFilter(source, iluAlienify);
}

// The index s selects the settings and must lie within the option arrays; BuildLevel caps it, so
// deep levels share the last entry.
void ApplyLevelFilters(const TextureOptions& o, int s, TexImage& level, const LevelTrace& trace) {
    if (o.BlurCount[s] > 0) {
        trace(" - Regular blur: doing %d passes\n", o.BlurCount[s]);
        RunPasses(level, iluBlurAvg, o.BlurCount[s]);
    } else {
        trace(" - Regular blur: Skipped\n");
    }
    if (o.GaussianBlurCount[s] > 0) {
        trace(" - Gaussian blur: doing %d passes\n", o.GaussianBlurCount[s]);
        RunPasses(level, iluBlurGaussian, o.GaussianBlurCount[s]);
    } else {
        trace(" - Gaussian blur: Skipped\n");
    }
    if (DiffersFromOne(o.Contrast[s])) {
        trace(" - Contrast adjust to %.4f\n", static_cast<double>(o.Contrast[s]));
        level.ApplyContrast(o.Contrast[s]);
    } else {
        trace(" - Contrast adjust: Skipped\n");
    }
    if (DiffersFromOne(o.Gamma[s])) {
        trace(" - Gamma adjust to %.4f\n", static_cast<double>(o.Gamma[s]));
        level.ApplyGamma(o.Gamma[s]);
    } else {
        trace(" - Gamma adjust: Skipped\n");
    }
    if (DiffersFromOne(o.Sharpen[s]) && o.SharpenPasses[s] >= 1) {
        trace(" - Sharpening: applying val = %.4f, passes = %d\n", static_cast<double>(o.Sharpen[s]),
              o.SharpenPasses[s]);
        level.ApplySharpen(o.Sharpen[s], o.SharpenPasses[s]);
    } else {
        trace(" - Sharpening: Skipped (val = %.4f, passes = %d)\n", static_cast<double>(o.Sharpen[s]),
              o.SharpenPasses[s]);
    }
    if (o.AddNoise[s] >= 1e-9f) {
        trace(" - Add noise: %.4f\n", static_cast<double>(o.AddNoise[s]));
        level.ApplyNoise(o.AddNoise[s]);
    } else {
        trace(" - Add noise: Skipped\n");
    }
    if (o.Pixelize[s] >= 2) {
        trace(" - Pixelize to %d pixels\n", o.Pixelize[s]);
        RunPasses(level, iluPixelize, o.Pixelize[s]);
    } else {
        trace(" - Pixelize: Skipped\n");
    }
    YesNoFilter(level, o.DoEqualize[s], iluEqualize, "DoEqualize", trace);
    YesNoFilter(level, o.DoNegate[s], iluNegative, "DoNegate", trace);
    YesNoFilter(level, o.DoEmboss[s], iluEmboss, "DoEmboss", trace);
    YesNoFilter(level, o.DoAlienify[s], iluAlienify, "DoAlienify", trace);
}

// These conditions must match those in ApplyLevelFilters. BuildLevel may encode a level straight
// from its RGB store when this returns false, so a filter missing here would silently be left out
// for such levels.
bool AnyLevelFilter(const TextureOptions& o, int s) {
    return o.BlurCount[s] > 0 || o.GaussianBlurCount[s] > 0 || DiffersFromOne(o.Contrast[s]) ||
           DiffersFromOne(o.Gamma[s]) || (DiffersFromOne(o.Sharpen[s]) && o.SharpenPasses[s] >= 1) ||
           o.AddNoise[s] >= 1e-9f || o.Pixelize[s] >= 2 || o.DoEqualize[s] || o.DoNegate[s] || o.DoEmboss[s] ||
           o.DoAlienify[s];
}

bool AnyLevelQuality(const TextureOptions& o) { return o.AlphaCoverage > 0 || o.NormalMap; }

// Takes the real mip number L, not the capped settings index, because level 0 has a special role.
// Levels must come in ascending order with the same coverage variable, since level 0 fills it and
// the later ones read it.
void ApplyLevelQuality(const TextureOptions& o, int L, uint8_t* rgba, int32_t w, int32_t h, double* coverage,
                       const LevelTrace& trace) {
    if (o.AlphaCoverage > 0) {
        if (L == 0) {
            *coverage = AlphaCoverage(rgba, w, h, o.AlphaCoverage);
            trace(" - AlphaCoverage: %.4f of texels at alpha >= %d, kept on every level\n", *coverage,
                  o.AlphaCoverage);
        } else {
            // With a threshold of 128 and 0.25 of level 0's texels at or above it, each smaller
            // level has its alpha scaled towards that same 0.25 share.
            const double factor = MatchAlphaCoverage(rgba, w, h, o.AlphaCoverage, *coverage);
            if (trace.on)  // the share after the scale is counted only for the trace
                trace(" - AlphaCoverage: alpha scaled by %.4f, %.4f of texels at alpha >= %d (level 0: %.4f)\n", factor,
                  AlphaCoverage(rgba, w, h, o.AlphaCoverage), o.AlphaCoverage, *coverage);
        }
    }
    // Averaging shortens normals: halfway between (1, 0, 0) and (0, 1, 0) lies (0.5, 0.5, 0), of
    // length about 0.71. Hence this runs on every level, after the resize and the filters.
    if (o.NormalMap) {
        trace(" - NormalMap: renormalised to unit length\n");
        RenormaliseNormals(rgba, w, h);
    }
}
