// The resampler's inner loops, one version per SIMD path. Every value is the same sum in the same
// order on each path (four partial sums over the taps by index mod 4, added as (s0 + s1) + (s2 + s3),
// no fused multiply-adds), so the bytes never depend on the path. Pixels are four floats, RGB
// pixels with a zero fourth lane; a weight is one float.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/simd_path.h"

namespace resample {

// Taps of one axis: destination pixel x reads Padded(count[x]) source pixels from first[x] with
// the weights at weights + stride * x (zero past count[x]).
struct AxisTaps {
    const int32_t* first;
    const int32_t* count;
    const float* weights;
    int32_t stride;
    size_t size;  // destination pixels
};

inline constexpr int32_t kPartialSums = 4;
inline int32_t Padded(int32_t count) { return (count + kPartialSums - 1) & ~(kPartialSums - 1); }

struct Kernels {
    // One source row of `channels` bytes a pixel as float pixels.
    void (*loadLine)(const uint8_t* src, int32_t width, int32_t channels, float* line);
    // Each of lineCount lines through the horizontal taps into its out row (taps.size float pixels).
    // Past its last pixel a line holds taps.stride zero pixels: a path may run a pixel over the
    // padded taps of its neighbour. Lines share the taps, so a path may run several at once.
    void (*filterLines)(const float* const* lines, int32_t lineCount, const AxisTaps& taps, float* const* outs);
    // One destination row from count (a multiple of 4) float rows and their weights, rounded and
    // clamped to bytes of `channels` a pixel.
    void (*filterColumns)(const float* const* rows, const float* weights, int32_t count, size_t width,
                          int32_t channels, uint8_t* out);
};

const Kernels& KernelsFor(dxt::SimdPath path);

}  // namespace resample
