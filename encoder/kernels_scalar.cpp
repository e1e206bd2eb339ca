/*
 * Plain C++ kernels for blocks of sixteen RGBA pixels, handed out through a table of function
 * pointers. The loaders unpack a block into the channel layout and valid masks that the moment,
 * range and index kernels then read. Separately, the partition search walks prefix sums of ordered
 * points and returns its best split as a packed id, either over the full set or over a thinned
 * one. CoarsePoints and SettleQuotients sit outside the unnamed namespace because the SIMD kernels
 * use them too, which keeps their answers equal to the scalar search. No state is kept between
 * calls.
 */
#include "encoder/block_kernels.h"

#include <cstdint>
#include <cstring>

namespace dxt {
namespace {

// Tries the four palette entries for each pixel and keeps the least weighted squared error. The
// strict comparison gives ties to the lower index. A pixel whose valid mask is 0 still gets an
// index but adds nothing to the returned total.
uint32_t ColourIndices(const ColourPixels& px, const int16_t palette[4][3], uint8_t indices[16]) {
    uint32_t total = 0;
    for (int i = 0; i < 16; ++i) {
        int32_t best = 0;
        uint8_t bestIndex = 0;
        for (int k = 0; k < 4; ++k) {
            const int32_t dr = px.rg[2 * i] - palette[k][0];
            const int32_t dg = px.rg[2 * i + 1] - palette[k][1];
            const int32_t db = px.b0[2 * i] - palette[k][2];
            const int32_t e = dr * dr * kWeightR + dg * dg * kWeightG + db * db * kWeightB;
            if (k == 0 || e < best) {
                best = e;
                bestIndex = static_cast<uint8_t>(k);
            }
        }
        indices[i] = bestIndex;
        total += static_cast<uint32_t>(best & px.valid[i]);
    }
    return total;
}

uint32_t AlphaIndices(const AlphaPixels& px, const uint8_t palette[8], uint8_t indices[16]) {
    uint32_t total = 0;
    for (int i = 0; i < 16; ++i) {
        int32_t best = 0;
        uint8_t bestIndex = 0;
        for (int k = 0; k < 8; ++k) {
            const int32_t d = px.a[i] - palette[k];
            // The absolute difference ranks entries just as its square would, so squaring waits
            // until the total: a best distance of 3 adds 9.
            const int32_t e = d < 0 ? -d : d;
            if (k == 0 || e < best) {
                best = e;
                bestIndex = static_cast<uint8_t>(k);
            }
        }
        indices[i] = bestIndex;
        total += static_cast<uint32_t>((best * best) & px.valid[i]);
    }
    return total;
}

bool LoadPixels(const uint8_t* rgba, ColourPixels* px) {
    bool same = true;
    for (int i = 0; i < 16; ++i) {
        px->rg[2 * i] = rgba[4 * i], px->rg[2 * i + 1] = rgba[4 * i + 1];
        // The zero beside each blue value lets SIMD code multiply and add 16-bit pairs without a
        // stray term.
        px->b0[2 * i] = rgba[4 * i + 2], px->b0[2 * i + 1] = 0;
        px->valid[i] = -1;
        // Alpha is left out, so a block of one colour with varying alpha still counts as uniform.
        same = same && rgba[4 * i] == rgba[0] && rgba[4 * i + 1] == rgba[1] && rgba[4 * i + 2] == rgba[2];
    }
    return same;
}

void LoadAlpha(const uint8_t* rgba, AlphaPixels* px, int32_t range[4]) {
    int lo = 255, hi = 0, innerLo = 255, innerHi = 0;
    for (int i = 0; i < 16; ++i) {
        const int a = rgba[4 * i + 3];
        px->a[i] = static_cast<int16_t>(a);
        px->valid[i] = -1;
        lo = a < lo ? a : lo, hi = a > hi ? a : hi;
        // The inner range skips the extremes 0 and 255. Alphas 0, 40, 200 and 255 give lo 0, hi
        // 255, innerLo 40 and innerHi 200. If no other values occur, it stays inverted at 255 and
        // 0.
        const int forLo = a == 0 ? 255 : a, forHi = a == 255 ? 0 : a;
        innerLo = forLo < innerLo ? forLo : innerLo, innerHi = forHi > innerHi ? forHi : innerHi;
    }
    range[0] = lo, range[1] = hi, range[2] = innerLo, range[3] = innerHi;
}

// Writes the sums of r, g, b, then rr, rg, rb, gg, gb, bb. Masking the channels first removes an
// invalid pixel from all nine. With 8-bit channels a sum is at most 16 * 255 * 255 = 1040400, well
// within int32_t.
void Moments(const ColourPixels& px, int32_t out[9]) {
    for (int k = 0; k < 9; ++k) out[k] = 0;
    for (int i = 0; i < 16; ++i) {
        const int32_t r = px.rg[2 * i] & px.valid[i], g = px.rg[2 * i + 1] & px.valid[i], b = px.b0[2 * i] & px.valid[i];
        out[0] += r, out[1] += g, out[2] += b;
        out[3] += r * r, out[4] += r * g, out[5] += r * b, out[6] += g * g, out[7] += g * b, out[8] += b * b;
    }
}

// Projects all sixteen pixels on the axis, whatever their valid masks hold.
void AxisRange(const ColourPixels& px, const int16_t axis[3], int32_t* lo, int32_t* hi) {
    int32_t least = INT32_MAX, most = INT32_MIN;
    for (int i = 0; i < 16; ++i) {
        const int32_t t = px.rg[2 * i] * axis[0] + px.rg[2 * i + 1] * axis[1] + px.b0[2 * i] * axis[2];
        least = t < least ? t : least;
        most = t > most ? t : most;
    }
    *lo = least, *hi = most;
}

// The same float operations, in the same order, as each lane of the SIMD versions. For a split
// (i, j, k) the error falls by yy / det: yy the weighted square of the sum of the prefix sums at
// i, j and k, det that of the normal equations, a quadratic in the count at k.
int32_t PartitionSearch(const OrderedPoints& pts, const PartitionRange& range) {
    float bestYy = 0, bestDet = 1;
    int32_t bestId = -1;
    // In increasing id, so the first of equal ones is the smallest.
    for (int i = range.i0; i <= range.i1; ++i) {
        for (int j = i > range.j0 ? i : range.j0; j <= range.j1; ++j) {
            const float yr = pts.r[i] + pts.r[j], yg = pts.g[i] + pts.g[j], yb = pts.b[i] + pts.b[j];
            // With weights 3, 2, 1, 0 for the four groups, aa, bb and ab are the parts of the
            // normal equations that do not depend on k. Counts 1, 2, 3 of a total of 4 give aa 29,
            // bb 11, ab -2, so d0 is 315, d1 is -18 and det is 315 - 81 - 54 = 180.
            const float aa = 9.0f * pts.total - pts.count[i] - 3.0f * pts.count[j];
            const float bb = 5.0f * pts.count[i] + 3.0f * pts.count[j];
            const float ab = -2.0f * pts.count[i];
            const float d0 = aa * bb - ab * ab, d1 = aa - 5.0f * bb - 4.0f * ab;
            const int kStart = j > range.k0 ? j : range.k0;
            for (int k = kStart; k <= range.k1; ++k) {
                const float r = yr + pts.r[k], g = yg + pts.g[k], b = yb + pts.b[k];
                float yy = r * r + g * g;
                yy = yy + b * b;
                const float det = (d0 - pts.count9sq[k]) + d1 * pts.count[k];
                // Compares yy / det with the best quotient by cross-multiplying, which needs det
                // positive. The product of two floats fits exactly in a double, so no rounding
                // decides. Starting from 0 / 1, a split with yy of 0 never wins, and the result
                // stays -1 if none does.
                if (det > 0 && double{yy} * bestDet > double{bestYy} * det) {
                    // Five bits each for j and k, so indices must stay below 32: (2, 5, 9) packs
                    // to 2048 + 160 + 9 = 2217.
                    bestYy = yy, bestDet = det, bestId = (i << 10) | (j << 5) | k;
                }
            }
        }
    }
    return bestId;
}

// The yy and det of one split, in the operations above.
void SplitTerms(const OrderedPoints& pts, int32_t id, float* yy, float* det) {
    const int i = id >> 10, j = (id >> 5) & 31, k = id & 31;
    const float yr = pts.r[i] + pts.r[j], yg = pts.g[i] + pts.g[j], yb = pts.b[i] + pts.b[j];
    const float aa = 9.0f * pts.total - pts.count[i] - 3.0f * pts.count[j];
    const float bb = 5.0f * pts.count[i] + 3.0f * pts.count[j];
    const float ab = -2.0f * pts.count[i];
    const float d0 = aa * bb - ab * ab, d1 = aa - 5.0f * bb - 4.0f * ab;
    const float r = yr + pts.r[k], g = yg + pts.g[k], b = yb + pts.b[k];
    const float sum = r * r + g * g;
    *yy = sum + b * b;
    *det = (d0 - pts.count9sq[k]) + d1 * pts.count[k];
}

// The id returned is in coarse indices; coarse index q stands for point min(2 * q, n).
int32_t CoarseSearch(const OrderedPoints& pts) {
    OrderedPoints coarse;
    CoarsePoints(pts, &coarse);
    return PartitionSearch(coarse, PartitionRange{0, coarse.n, 0, coarse.n, 0, coarse.n});
}

}  // namespace

void CoarsePoints(const OrderedPoints& pts, OrderedPoints* coarse) {
    // Fills all 32 entries, repeating the last point beyond the end, so vector loads that run past
    // n read set values. For n = 5 the points taken are 0, 2, 4, 5, and coarse n is 3.
    for (int q = 0; q < 32; ++q) {
        const int from = 2 * q < pts.n ? 2 * q : pts.n;
        coarse->r[q] = pts.r[from], coarse->g[q] = pts.g[from], coarse->b[q] = pts.b[from];
        coarse->count[q] = pts.count[from], coarse->count9sq[q] = pts.count9sq[from];
    }
    coarse->n = (pts.n + 1) / 2;
    coarse->total = pts.total;
}

int32_t SettleQuotients(const float* q, const int32_t* id, const int32_t* tied, int laneCount, const OrderedPoints& pts,
                        const PartitionRange& range) {
    float most = 0;
    for (int lane = 0; lane < laneCount; ++lane) most = q[lane] > most ? q[lane] : most;
    bool anyTie = false;
    for (int lane = 0; lane < laneCount; ++lane) anyTie = anyTie || (q[lane] == most && tied[lane] != 0);
    // A tied lane kept only its first id, though another split with the same rounded quotient may
    // be greater exactly, so the full search decides.
    if (most == 0 || anyTie) return PartitionSearch(pts, range);
    // Each holder of the greatest q holds the only split of its lane with it, so the exact winner
    // is among the holders' splits: compared exactly, ties to the smaller id.
    float bestYy = 0, bestDet = 1;
    int32_t bestId = -1;
    for (int lane = 0; lane < laneCount; ++lane) {
        // Rounding a quotient never reverses order, so a lane below the greatest q cannot hold the
        // exact winner.
        if (q[lane] != most) continue;
        float yy, det;
        SplitTerms(pts, id[lane], &yy, &det);
        const double mine = double{yy} * bestDet, theirs = double{bestYy} * det;
        if (bestId < 0 || mine > theirs || (mine == theirs && id[lane] < bestId)) bestYy = yy, bestDet = det, bestId = id[lane];
    }
    return bestId;
}

// Each key goes to its rank, the number of keys below it: no branches, whatever the keys.
void SortSixteenKeys(uint64_t keys[16]) {
    uint64_t sorted[16];
    for (int i = 0; i < 16; ++i) {
        int rank = 0;
        // The keys must be distinct, since equal ones would share a rank and leave a slot of
        // sorted unset.
        for (int j = 0; j < 16; ++j) rank += keys[j] < keys[i];
        sorted[rank] = keys[i];
    }
    std::memcpy(keys, sorted, sizeof sorted);
}

// The initialisers are positional and must follow the member order of BlockKernels.
const BlockKernels kScalarKernels = {&ColourIndices, &AlphaIndices, &LoadPixels,     &LoadAlpha,
                                     &Moments,       &AxisRange,    &PartitionSearch, &CoarseSearch,
                                     &SortSixteenKeys};

}  // namespace dxt
