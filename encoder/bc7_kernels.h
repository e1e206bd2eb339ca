// The inner loops of the BC7 encoder, in one scalar and two SIMD versions (SSE4.1, AVX2) that give
// identical results (integers, or floats in the same order; ties to the lower index), so the bytes
// of a block never depend on the path: the partition ranking's spreads of every subset of every
// partition, and the sixteen-pixel loops of a fit of all the subsets of one partition at once
// (places along the subsets' lines, weight sums, nearest palette entries); and the low setting's
// whole mode-6 fit of an opaque block (bc7_mode6.h).
#pragma once

#include <cstdint>

#include "platform/simd_path.h"

namespace bc {

// Sixteen pixels laid out for 16-bit multiply-add; a channel left out of a fit is 0 here and in
// the palette.
struct alignas(32) Bc7Pixels {
    int16_t rg[32];  // pixel i: rg[2i] red, rg[2i + 1] green
    int16_t ba[32];  // pixel i: ba[2i] blue, ba[2i + 1] alpha
};

// A fit's pixels split into subsets: bit i of masks[s] is pixel i in subset s; every pixel lies in
// exactly one of the first `subsets` masks.
struct Bc7Split {
    uint32_t masks[3];
    int subsets;  // 1-3
};

// Sums over one subset's pixels under a set of indices (w the weight of a pixel's index, v = 64 - w),
// from which its least-squares ends and the squared error of any pair of ends follow.
struct Bc7WeightSums {
    int32_t s00, s01, s11, t0[4], t1[4];  // sums of vv, vw, ww, v * channel, w * channel
};

// Sums over the pixels of each channel and each product of two channels (a <= b): the four
// channels, then rr, rg, rb, ra, gg, gb, ga, bb, ba, aa.
constexpr int kBc7Moments = 16;  // 14 used; 16 keeps the rows aligned

struct Bc7Kernels {
    // The low setting's mode 6 of an opaque block that is not one colour, packed; returns the squared
    // RGB error.
    uint32_t (*mode6Opaque)(const uint8_t rgba[64], uint8_t out[16]);
    // Ranking: for every partition p of 2 subsets and, when threeToo, of 3, its subsets' summed
    // squared distances from their principal lines (off[subsets - 2][p], subset 0 first) and the
    // rest of their spreads (along), over the first 3 or 4 channels (channels 7 or 15), from the
    // pixels' moments (moments[i]: pixel i's). Each line is estimated by the Rayleigh quotient of
    // the covariance row of its widest channel.
    void (*partitionSpreads)(const int32_t (*moments)[kBc7Moments], int channels, bool threeToo, float off[2][64],
                             float along[2][64]);
    // Each pixel's place along its subset's line, t = (p - mean) . axis summed over the channels in
    // order from 0; each subset's least and greatest place; and each pixel's index of indexBits bits
    // whose weight lies nearest 64 (t - lo) / (hi - lo), rounded to even (0 where hi <= lo).
    void (*places)(const Bc7Pixels& px, const Bc7Split& split, const float mean[3][4], const float axis[3][4],
                   int indexBits, uint8_t along[16], float lo[3], float hi[3]);
    // Each subset's weight sums under the pixels' indices of indexBits bits.
    void (*weightSums)(const Bc7Pixels& px, const Bc7Split& split, const uint8_t indices[16], int indexBits,
                       Bc7WeightSums sums[3]);
    // For each pixel the nearest by squared error of the 2^indexBits colours between its subset's
    // ends (8-bit RGBA, the format's weights and rounding); each subset's summed error.
    void (*nearestIndices)(const Bc7Pixels& px, const Bc7Split& split, const uint8_t ends[3][2][4], int indexBits,
                           uint8_t indices[16], uint32_t errors[3]);
};

const Bc7Kernels& Bc7KernelsFor(dxt::SimdPath path);  // the AVX-512 path takes the AVX2 kernels

extern const Bc7Kernels kBc7ScalarKernels;
extern const Bc7Kernels kBc7Sse41Kernels;
extern const Bc7Kernels kBc7Avx2Kernels;

}  // namespace bc
