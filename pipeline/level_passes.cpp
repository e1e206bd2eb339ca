// The pixel passes that need a TexImage or the image's log, over the pure passes of pixel_passes.h.
#include <algorithm>

#include "log/log.h"
#include "pixels/pixel_passes.h"
#include "image/tex_image.h"
#include "rules/texture_options.h"

// An RGB store returns before any lock is taken; on the RGBA path the mean is held by value before
// Unlock, so nothing reads rgba afterwards.
std::array<uint8_t, 4> MeasureAverageColour(TexImage& image) {
    const int32_t w = image.Width();
    const int32_t h = image.Height();
    // An RGB store is measured as it is, without making it RGBA.
    if (const uint8_t* rgb = image.StoreRGB()) return AverageColour(rgb, w, h, 3);
    const uint8_t* rgba = image.LockRGBA();
    const std::array<uint8_t, 4> mean = AverageColour(rgba, w, h);
    image.Unlock();
    return mean;
}

namespace {

// Bounds come as min, max pairs in the order R, G, B, A, the layout that kWhole shares. Format
// code 0 picks the opaque set, every other code the transparent one; a level past the last option
// slot uses that slot.
std::array<int32_t, 8> ClampBounds(int level, const TextureOptions& o, int formatCode) {
    const int L = std::clamp(level, 0, kOptionLevels - 1);
    return formatCode == 0 ? std::array<int32_t, 8>{o.OpaqueMinR[L], o.OpaqueMaxR[L], o.OpaqueMinG[L], o.OpaqueMaxG[L],
                                                    o.OpaqueMinB[L], o.OpaqueMaxB[L], o.OpaqueMinA[L], o.OpaqueMaxA[L]}
                           : std::array<int32_t, 8>{o.TransparentMinR[L], o.TransparentMaxR[L], o.TransparentMinG[L],
                                                    o.TransparentMaxG[L], o.TransparentMinB[L], o.TransparentMaxB[L],
                                                    o.TransparentMinA[L], o.TransparentMaxA[L]};
}

// The default bounds hold every value.
constexpr std::array<int32_t, 8> kWhole = {0, 255, 0, 255, 0, 255, 0, 255};

}  // namespace

// Compares only the first six bounds, so a clamp on alpha alone, say A(0 .. 128) with the rest at
// 0 .. 255, gives false.
bool ClampsRgb(int level, const TextureOptions& o, int formatCode) {
    const std::array<int32_t, 8> bounds = ClampBounds(level, o, formatCode);
    return !std::equal(bounds.begin(), bounds.begin() + 6, kWhole.begin());
}

void ClampLevelColours(int level, const TextureOptions& o, ImageLog& log, int formatCode,
                       uint8_t* rgba, int32_t width, int32_t height) {
    const int L = std::clamp(level, 0, kOptionLevels - 1);
    const std::array<int32_t, 8> bounds = ClampBounds(level, o, formatCode);
    if (o.VerboseCompress[L]) {
        log.Log(kLogDefault, " - Clamp R(%d .. %d) G(%d .. %d) B(%d .. %d) A(%d .. %d)\n", bounds[0], bounds[1],
                bounds[2], bounds[3], bounds[4], bounds[5], bounds[6], bounds[7]);
    }
    // A byte already lies in 0 .. 255, so whole bounds would change nothing and the pass over the
    // pixels is skipped; the verbose line is logged either way.
    if (bounds != kWhole) ClampChannels(rgba, width, height, bounds);
}
