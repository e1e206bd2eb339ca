// The inner loops of the block encoder, in one scalar and two SIMD versions (SSE4.1, AVX2) that give
// identical results: they work on integers only and break ties towards the lower palette index.
// The search around them is shared code, so the bytes of a block never depend on the path.
#pragma once

#include <cstdint>

#include "platform/simd_path.h"

namespace dxt {

// Error weights of R, G and B: equal, the colour metric libsquish uses by default (its header:
// "the default uniform weight of { 1.0f, 1.0f, 1.0f }"). Each at most 128, so that a weight times a
// channel difference fits 16 bits; the fit reads them through kSqrtWeight as well.
inline constexpr int16_t kWeightR = 64;
inline constexpr int16_t kWeightG = 64;
inline constexpr int16_t kWeightB = 64;

// Sixteen pixels laid out for 16-bit multiply-add.
struct alignas(32) ColourPixels {
    int16_t rg[32];     // pixel i: rg[2i] red, rg[2i + 1] green
    int16_t b0[32];     // pixel i: b0[2i] blue, b0[2i + 1] 0
    int32_t valid[16];  // -1 for a pixel that counts, 0 for one outside the image (or transparent)
};

struct alignas(32) AlphaPixels {
    int16_t a[16];
    int16_t valid[16];  // -1 or 0, as above
};

// Points sorted along the principal axis (identical colours merged), as prefix sums of their
// centred, weight-scaled colours and of their counts; arrays padded eight past the last point with
// the sums of all (wider loads read on, but never use what they find there).
struct alignas(32) OrderedPoints {
    float r[32], g[32], b[32];  // prefix sums: [k] holds the sum of points 0 .. k-1
    float count[32];            // prefix counts
    float count9sq[32];         // 9 * count^2
    int n = 0;                  // points
    float total = 0;            // pixels
};

// The splits searched: i0 <= i <= i1, j0 <= j <= j1, k0 <= k <= k1 and i <= j <= k <= n.
struct PartitionRange {
    int i0, i1, j0, j1, k0, k1;
};

struct BlockKernels {
    // For each pixel the nearest of four palette colours (RGB); returns the weighted squared error
    // summed over the valid pixels.
    uint32_t (*colourIndices)(const ColourPixels& px, const int16_t palette[4][3], uint8_t indices[16]);
    // For each pixel the nearest of eight alpha values; returns the squared error over valid pixels.
    uint32_t (*alphaIndices)(const AlphaPixels& px, const uint8_t palette[8], uint8_t indices[16]);
    // Lays out sixteen RGBA pixels, all valid; true when they share one colour (alpha aside).
    bool (*loadPixels)(const uint8_t* rgba, ColourPixels* px);
    // Lays out the alphas of sixteen RGBA pixels, all valid; range: least and greatest alpha, then
    // least and greatest of those other than 0 and 255 (255 and 0 when there are none).
    void (*loadAlpha)(const uint8_t* rgba, AlphaPixels* px, int32_t range[4]);
    // Sums over the valid pixels: r, g, b, then rr, rg, rb, gg, gb, bb.
    void (*moments)(const ColourPixels& px, int32_t out[9]);
    // Least and greatest of axis[0] * r + axis[1] * g + axis[2] * b over all sixteen pixels.
    void (*axisRange)(const ColourPixels& px, const int16_t axis[3], int32_t* lo, int32_t* hi);
    // Searches every split of the ordered points into four runs i <= j <= k (runs on 0, 1/3, 2/3
    // and 1 of the way to the first endpoint) for the least continuous least-squares error: returns
    // the id (i << 10) | (j << 5) | k of the split with the greatest yy / det, the squared length of
    // its endpoint sums over their determinant, compared exactly (yy has 24 bits and det is an
    // integer below 2^24, so yy * det' against yy' * det in double is exact), ties to the smaller
    // id; -1 when no split has yy and det above zero. A path may share the splits among its lanes
    // in its own way: the winner is the same.
    int32_t (*partitionSearch)(const OrderedPoints& pts, const PartitionRange& range);
    // partitionSearch over the full range of the points on every other boundary (CoarsePoints),
    // for 9 to 16 points; the id is in those boundaries.
    int32_t (*coarseSearch)(const OrderedPoints& pts);
    // Sorts sixteen distinct keys ascending.
    void (*sortKeys)(uint64_t keys[16]);
};

// A quicker search may rank the splits by q = yy / det rounded to float: rounding keeps the order,
// so the exact winner holds the greatest q. Given each of its lanes' greatest q, the first id with
// it and whether a later split of that lane equalled it, this returns the winner: the exact best
// of the holders' splits when no holder's lane met its q twice, and otherwise (or with no q above
// zero) that of the exact search over the range.
int32_t SettleQuotients(const float* q, const int32_t* id, const int32_t* tied, int laneCount, const OrderedPoints& pts,
                        const PartitionRange& range);

// The points on every other boundary: boundary q at point min(2q, n), for q up to (n + 1) / 2.
void CoarsePoints(const OrderedPoints& pts, OrderedPoints* coarse);

// The scalar sortKeys, which the SSE4.1 path shares (its 64-bit compare is SSE4.2).
void SortSixteenKeys(uint64_t keys[16]);

// The AVX-512 path is the AVX2 kernels with a partition search of its own.
const BlockKernels& KernelsFor(SimdPath path);

extern const BlockKernels kScalarKernels;
extern const BlockKernels kSse41Kernels;
extern const BlockKernels kAvx2Kernels;
extern const BlockKernels kAvx512Kernels;

}  // namespace dxt
