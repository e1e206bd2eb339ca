// SSE4.1 kernels; compiled for SSE4.1 only inside these functions, called only where it runs.
#include <immintrin.h>

#include "encoder/block_kernels.h"

#include <cstdint>

namespace dxt {
namespace {

// Any function here that uses SSE4.1 intrinsics needs this attribute, because GCC and Clang refuse
// to inline them into a function built for a lesser target.
#define TK_SSE41 __attribute__((target("sse4.1")))

// Adds the swapped 64-bit halves, then the swapped neighbours: 1, 2, 3, 4 becomes 4, 6, 4, 6 and
// then 10 in every lane.
TK_SSE41 inline uint32_t HorizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// Handles four pixels per part, one palette entry at a time. The aligned loads require the arrays
// of px to lie on 16-byte boundaries.
TK_SSE41 uint32_t ColourIndices(const ColourPixels& px, const int16_t palette[4][3], uint8_t indices[16]) {
    const __m128i weightRG = _mm_set1_epi32((static_cast<int32_t>(kWeightG) << 16) | kWeightR);
    const __m128i weightB = _mm_set1_epi32(kWeightB);
    __m128i best[4], bestIndex[4];
    for (int k = 0; k < 4; ++k) {
        // The uint16_t cast stops a negative red value from sign-extending over the green half.
        const __m128i qrg = _mm_set1_epi32((static_cast<int32_t>(palette[k][1]) << 16) |
                                           static_cast<uint16_t>(palette[k][0]));
        // The upper half stays zero to match the zero beside each blue value, so it adds no error.
        const __m128i qb = _mm_set1_epi32(static_cast<uint16_t>(palette[k][2]));
        const __m128i kv = _mm_set1_epi32(k);
        for (int part = 0; part < 4; ++part) {
            const __m128i rg = _mm_load_si128(reinterpret_cast<const __m128i*>(px.rg) + part);
            const __m128i b0 = _mm_load_si128(reinterpret_cast<const __m128i*>(px.b0) + part);
            const __m128i drg = _mm_sub_epi16(rg, qrg);
            const __m128i db = _mm_sub_epi16(b0, qb);
            // Multiplying by the weight first and then by the difference gives dr * dr * kWeightR
            // + dg * dg * kWeightG in one 32-bit lane. The first product keeps just 16 bits, so
            // difference times weight must fit int16_t: a difference of 255 allows weights up to
            // 128.
            const __m128i e = _mm_add_epi32(_mm_madd_epi16(drg, _mm_mullo_epi16(drg, weightRG)),
                                            _mm_madd_epi16(db, _mm_mullo_epi16(db, weightB)));
            if (k == 0) {
                best[part] = e;
                bestIndex[part] = kv;
            } else {
                // Must be taken before best is overwritten. Strictly greater means that equal
                // errors keep the earlier index, as in the scalar kernel.
                const __m128i better = _mm_cmpgt_epi32(best[part], e);
                best[part] = _mm_min_epi32(best[part], e);
                bestIndex[part] = _mm_blendv_epi8(bestIndex[part], kv, better);
            }
        }
    }
    __m128i sum = _mm_setzero_si128();
    for (int part = 0; part < 4; ++part) {
        const __m128i valid = _mm_load_si128(reinterpret_cast<const __m128i*>(px.valid) + part);
        sum = _mm_add_epi32(sum, _mm_and_si128(best[part], valid));
    }
    // Narrows 32-bit indices to bytes in pixel order; values 0 to 3 are far from saturating.
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(bestIndex[0], bestIndex[1]),
                                            _mm_packs_epi32(bestIndex[2], bestIndex[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), packed);
    return HorizontalSum(sum);
}

// Works on eight 16-bit pixels per part. Differences of 8-bit values lie within -255 to 255, so
// neither the subtraction nor the absolute value can overflow.
TK_SSE41 uint32_t AlphaIndices(const AlphaPixels& px, const uint8_t palette[8], uint8_t indices[16]) {
    __m128i best[2], bestIndex[2];
    const __m128i a[2] = {_mm_load_si128(reinterpret_cast<const __m128i*>(px.a)),
                          _mm_load_si128(reinterpret_cast<const __m128i*>(px.a) + 1)};
    for (int k = 0; k < 8; ++k) {
        const __m128i q = _mm_set1_epi16(palette[k]);
        const __m128i kv = _mm_set1_epi16(static_cast<int16_t>(k));
        for (int part = 0; part < 2; ++part) {
            const __m128i e = _mm_abs_epi16(_mm_sub_epi16(a[part], q));
            if (k == 0) {
                best[part] = e;
                bestIndex[part] = kv;
            } else {
                const __m128i better = _mm_cmpgt_epi16(best[part], e);
                best[part] = _mm_min_epi16(best[part], e);
                bestIndex[part] = _mm_blendv_epi8(bestIndex[part], kv, better);
            }
        }
    }
    __m128i sum = _mm_setzero_si128();
    for (int part = 0; part < 2; ++part) {
        const __m128i valid = _mm_load_si128(reinterpret_cast<const __m128i*>(px.valid) + part);
        const __m128i d = _mm_and_si128(best[part], valid);
        // Squares the masked distances and adds them in pairs into 32-bit lanes, so distances 3
        // and 4 give 25. Squaring only the chosen distances matches the scalar total.
        sum = _mm_add_epi32(sum, _mm_madd_epi16(d, d));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), _mm_packus_epi16(bestIndex[0], bestIndex[1]));
    return HorizontalSum(sum);
}


// Defined just for the include below and dropped right after it.
#define TK_KERNEL_TARGET TK_SSE41
#include "encoder/kernels_alpha128.inc"
#undef TK_KERNEL_TARGET

TK_SSE41 bool LoadPixels(const uint8_t* rgba, ColourPixels* px) {
    // Each -1 in a shuffle writes a zero byte, which widens the channels to 16 bits. A pixel 10,
    // 20, 30, 40 becomes 10, 20 in rg and 30, 0 in b0.
    const __m128i toRg = _mm_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
    const __m128i toB0 = _mm_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
    // On little-endian x86 alpha is the top byte of the pixel, so this mask keeps it out of the
    // uniformity test.
    const __m128i rgbMask = _mm_set1_epi32(0x00FFFFFF);
    const __m128i first = _mm_and_si128(_mm_set1_epi32(*reinterpret_cast<const int32_t*>(rgba)), rgbMask);
    __m128i differ = _mm_setzero_si128();
    for (int part = 0; part < 4; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba) + part);
        _mm_store_si128(reinterpret_cast<__m128i*>(px->rg) + part, _mm_shuffle_epi8(v, toRg));
        _mm_store_si128(reinterpret_cast<__m128i*>(px->b0) + part, _mm_shuffle_epi8(v, toB0));
        _mm_store_si128(reinterpret_cast<__m128i*>(px->valid) + part, _mm_set1_epi32(-1));
        // Gathers any bit in which a pixel differs from the first one; the block is uniform when
        // none is left set at the end.
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_and_si128(v, rgbMask), first));
    }
    return _mm_testz_si128(differ, differ);
}

TK_SSE41 void Moments(const ColourPixels& px, int32_t out[9]) {
    const __m128i lowWord = _mm_set1_epi32(0xFFFF);
    __m128i acc[9];
    for (__m128i& a : acc) a = _mm_setzero_si128();
    for (int part = 0; part < 4; ++part) {
        const __m128i valid = _mm_load_si128(reinterpret_cast<const __m128i*>(px.valid) + part);
        // Masking before the products makes an invalid pixel contribute zero to all nine sums.
        const __m128i rg = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(px.rg) + part), valid);
        const __m128i b0 = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(px.b0) + part), valid);
        // r0, g0 and b0 hold their channel in the low word and zb holds blue in the high word.
        // Multiplying rg by one of them therefore picks a single product: for 10, 20, 30, rg with
        // g0 gives 10 * 20 + 20 * 0 = 200, and rg with zb gives 10 * 0 + 20 * 30 = 600.
        const __m128i r0 = _mm_and_si128(rg, lowWord);
        const __m128i g0 = _mm_srli_epi32(rg, 16);
        const __m128i zb = _mm_slli_epi32(b0, 16);
        acc[0] = _mm_add_epi32(acc[0], r0);
        acc[1] = _mm_add_epi32(acc[1], g0);
        acc[2] = _mm_add_epi32(acc[2], b0);
        acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(r0, r0));
        acc[4] = _mm_add_epi32(acc[4], _mm_madd_epi16(rg, g0));
        acc[5] = _mm_add_epi32(acc[5], _mm_madd_epi16(rg, b0));
        acc[6] = _mm_add_epi32(acc[6], _mm_madd_epi16(g0, g0));
        acc[7] = _mm_add_epi32(acc[7], _mm_madd_epi16(rg, zb));
        acc[8] = _mm_add_epi32(acc[8], _mm_madd_epi16(b0, b0));
    }
    // The accumulators are in the output order of the scalar kernel: r, g, b, rr, rg, rb, gg, gb,
    // bb.
    for (int k = 0; k < 9; ++k) out[k] = static_cast<int32_t>(HorizontalSum(acc[k]));
}

TK_SSE41 void AxisRange(const ColourPixels& px, const int16_t axis[3], int32_t* lo, int32_t* hi) {
    // Red and green factors share a lane in the order of px.rg, so one multiply-add yields both
    // terms. The cast keeps a negative red factor out of the green half.
    const __m128i arg = _mm_set1_epi32((static_cast<int32_t>(axis[1]) << 16) | static_cast<uint16_t>(axis[0]));
    const __m128i ab = _mm_set1_epi32(static_cast<uint16_t>(axis[2]));
    __m128i least = _mm_set1_epi32(INT32_MAX), most = _mm_set1_epi32(INT32_MIN);
    for (int part = 0; part < 4; ++part) {
        const __m128i rg = _mm_load_si128(reinterpret_cast<const __m128i*>(px.rg) + part);
        const __m128i b0 = _mm_load_si128(reinterpret_cast<const __m128i*>(px.b0) + part);
        const __m128i t = _mm_add_epi32(_mm_madd_epi16(rg, arg), _mm_madd_epi16(b0, ab));
        least = _mm_min_epi32(least, t), most = _mm_max_epi32(most, t);
    }
    // Folds the halves together and then the neighbours, after which lane 0 holds the extreme of
    // all sixteen projections.
    least = _mm_min_epi32(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(1, 0, 3, 2)));
    most = _mm_max_epi32(most, _mm_shuffle_epi32(most, _MM_SHUFFLE(1, 0, 3, 2)));
    least = _mm_min_epi32(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(2, 3, 0, 1)));
    most = _mm_max_epi32(most, _mm_shuffle_epi32(most, _MM_SHUFFLE(2, 3, 0, 1)));
    *lo = _mm_cvtsi128_si32(least), *hi = _mm_cvtsi128_si32(most);
}

// Eight lanes as two halves of four, so the lanes match the other paths.
// Each lane keeps its greatest q = yy / det and the first id with it, as the AVX2 path does.
TK_SSE41 int32_t PartitionSearch(const OrderedPoints& pts, const PartitionRange& range) {
    __m128 bestQ[2] = {_mm_setzero_ps(), _mm_setzero_ps()}, tied[2] = {_mm_setzero_ps(), _mm_setzero_ps()};
    __m128i bestId[2] = {_mm_set1_epi32(-1), _mm_set1_epi32(-1)};
    const __m128i laneIndex[2] = {_mm_setr_epi32(0, 1, 2, 3), _mm_setr_epi32(4, 5, 6, 7)};
    // There is just a greater-than comparison for integers here, so k <= k1 is tested as k1 + 1 >
    // k.
    const __m128i limit = _mm_set1_epi32(range.k1 + 1);
    const __m128 zero = _mm_setzero_ps();
    for (int i = range.i0; i <= range.i1; ++i) {
        for (int j = i > range.j0 ? i : range.j0; j <= range.j1; ++j) {
            const __m128 yr = _mm_set1_ps(pts.r[i] + pts.r[j]);
            const __m128 yg = _mm_set1_ps(pts.g[i] + pts.g[j]);
            const __m128 yb = _mm_set1_ps(pts.b[i] + pts.b[j]);
            const float aa = 9.0f * pts.total - pts.count[i] - 3.0f * pts.count[j];
            const float bb = 5.0f * pts.count[i] + 3.0f * pts.count[j];
            const float ab = -2.0f * pts.count[i];
            const __m128 d0 = _mm_set1_ps(aa * bb - ab * ab);
            const __m128 d1 = _mm_set1_ps(aa - 5.0f * bb - 4.0f * ab);
            const int kStart = j > range.k0 ? j : range.k0;
            const __m128i rowId = _mm_set1_epi32((i << 10) | (j << 5));
            for (int k0 = kStart; k0 <= range.k1; k0 += 8) {
                // Skips the second half when it would start past k1. With kStart 3 and k1 8, the
                // halves cover k 3 to 6 and 7 to 10, and lanes 9 and 10 are masked off.
                for (int half = 0; half < 2 && k0 + 4 * half <= range.k1; ++half) {
                    const int at = k0 + 4 * half;
                    // May read up to three entries beyond k1, so the arrays must extend that far;
                    // what is read there is masked out of q.
                    const __m128 r = _mm_add_ps(yr, _mm_loadu_ps(pts.r + at));
                    const __m128 g = _mm_add_ps(yg, _mm_loadu_ps(pts.g + at));
                    const __m128 b = _mm_add_ps(yb, _mm_loadu_ps(pts.b + at));
                    __m128 yy = _mm_add_ps(_mm_mul_ps(r, r), _mm_mul_ps(g, g));
                    yy = _mm_add_ps(yy, _mm_mul_ps(b, b));
                    const __m128 det = _mm_add_ps(_mm_sub_ps(d0, _mm_loadu_ps(pts.count9sq + at)),
                                                  _mm_mul_ps(d1, _mm_loadu_ps(pts.count + at)));
                    const __m128i k = _mm_add_epi32(_mm_set1_epi32(k0), laneIndex[half]);
                    const __m128 inside = _mm_castsi128_ps(_mm_cmpgt_epi32(limit, k));
                    // Clears lanes outside the range or with det not above zero. The division runs
                    // on them as well, and the mask turns any infinity or NaN it yields into 0.
                    const __m128 q = _mm_and_ps(_mm_div_ps(yy, det), _mm_and_ps(inside, _mm_cmpgt_ps(det, zero)));
                    const __m128 greater = _mm_cmpgt_ps(q, bestQ[half]);
                    // Uses the best from before this step, so it must precede the update of bestQ.
                    // A greater q clears the mark and an equal one sets it. Cleared lanes can
                    // match a starting best of 0, but a later greater q removes that mark, and a
                    // final best of 0 leads to the full search anyway.
                    tied[half] = _mm_or_ps(_mm_andnot_ps(greater, tied[half]), _mm_cmpeq_ps(q, bestQ[half]));
                    bestQ[half] = _mm_max_ps(bestQ[half], q);
                    // Since k is below 32, adding it to rowId fills the low five bits without a
                    // carry into j. Lanes that are not strictly greater keep their first id.
                    bestId[half] = _mm_castps_si128(
                        _mm_blendv_ps(_mm_castsi128_ps(bestId[half]), _mm_castsi128_ps(_mm_add_epi32(rowId, k)), greater));
                }
            }
        }
    }
    // The aligned stores below need 16-byte alignment.
    alignas(16) float q[8];
    alignas(16) int32_t id[8], tie[8];
    for (int half = 0; half < 2; ++half) {
        _mm_store_ps(q + 4 * half, bestQ[half]);
        _mm_store_si128(reinterpret_cast<__m128i*>(id) + half, bestId[half]);
        _mm_store_si128(reinterpret_cast<__m128i*>(tie) + half, _mm_castps_si128(tied[half]));
    }
    return SettleQuotients(q, id, tie, 8, pts, range);
}

// Runs the vector search over the thinned points and returns an id in coarse indices. CoarsePoints
// sets all 32 entries, which covers the loads that pass coarse.n.
TK_SSE41 int32_t CoarseSearch(const OrderedPoints& pts) {
    OrderedPoints coarse;
    CoarsePoints(pts, &coarse);
    return PartitionSearch(coarse, PartitionRange{0, coarse.n, 0, coarse.n, 0, coarse.n});
}

}  // namespace

// Positional like the scalar table, so a kernel added to BlockKernels needs its entry at the same
// place in both.
const BlockKernels kSse41Kernels = {&ColourIndices, &AlphaIndices, &LoadPixels,     &LoadAlpha,
                                    &Moments,       &AxisRange,    &PartitionSearch, &CoarseSearch,
                                    &SortSixteenKeys};

}  // namespace dxt
