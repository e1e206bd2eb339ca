// AVX2 kernels, and the AVX-512 path's partition search; compiled for those instruction sets only
// inside these functions, called only where they run.
// GCC 12's AVX-512 headers fill unused result lanes of some intrinsics from an undefined value,
// which its own flow analysis then reports as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <array>
#include <vector>

#include "encoder/block_kernels.h"

namespace dxt {
namespace {

#define TK_AVX2 __attribute__((target("avx2")))

// Adds the halves, then the pairs, then the neighbours, so the eight lanes end in lane 0. The sum
// wraps modulo 2^32.
TK_AVX2 inline uint32_t HorizontalSum(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// Finds the nearest palette entry for 16 pixels at once by weighted squared distance and returns
// the summed error. Indices are written for all 16 slots, but slots that are not valid add nothing
// to the error. px must be 32-byte aligned; indices need not be.
TK_AVX2 uint32_t ColourIndices(const ColourPixels& px, const int16_t palette[4][3], uint8_t indices[16]) {
    // The weights sit in the same 16-bit halves as the pixel values: red low and green high here,
    // blue low with a zero above it in the next vector.
    const __m256i weightRG = _mm256_set1_epi32((static_cast<int32_t>(kWeightG) << 16) | kWeightR);
    const __m256i weightB = _mm256_set1_epi32(kWeightB);
    const __m256i rg[2] = {_mm256_load_si256(reinterpret_cast<const __m256i*>(px.rg)),
                           _mm256_load_si256(reinterpret_cast<const __m256i*>(px.rg) + 1)};
    const __m256i b0[2] = {_mm256_load_si256(reinterpret_cast<const __m256i*>(px.b0)),
                           _mm256_load_si256(reinterpret_cast<const __m256i*>(px.b0) + 1)};
    __m256i best[2], bestIndex[2];
    for (int k = 0; k < 4; ++k) {
        // Red passes through uint16_t so that a negative value cannot spread its sign bits over
        // green in the upper half.
        const __m256i qrg = _mm256_set1_epi32((static_cast<int32_t>(palette[k][1]) << 16) |
                                              static_cast<uint16_t>(palette[k][0]));
        const __m256i qb = _mm256_set1_epi32(static_cast<uint16_t>(palette[k][2]));
        const __m256i kv = _mm256_set1_epi32(k);
        for (int part = 0; part < 2; ++part) {
            const __m256i drg = _mm256_sub_epi16(rg[part], qrg);
            const __m256i db = _mm256_sub_epi16(b0[part], qb);
            // Each term is d * (d * weight), with the inner product cut to 16 bits: a difference
            // of 10 at weight 3 gives 10 * 30 = 300. The inner product must fit a signed 16-bit
            // lane, so differences up to 255 allow weights up to 128.
            const __m256i e = _mm256_add_epi32(_mm256_madd_epi16(drg, _mm256_mullo_epi16(drg, weightRG)),
                                               _mm256_madd_epi16(db, _mm256_mullo_epi16(db, weightB)));
            if (k == 0) {
                best[part] = e;
                bestIndex[part] = kv;
            } else {
                // The comparison is strict, so on equal distances the lower index stays.
                const __m256i better = _mm256_cmpgt_epi32(best[part], e);
                best[part] = _mm256_min_epi32(best[part], e);
                bestIndex[part] = _mm256_blendv_epi8(bestIndex[part], kv, better);
            }
        }
    }
    // A valid lane holds all ones for a real pixel and zero otherwise, so the AND removes the
    // error of padding pixels.
    const __m256i valid0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.valid));
    const __m256i valid1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.valid) + 1);
    const __m256i sum = _mm256_add_epi32(_mm256_and_si256(best[0], valid0), _mm256_and_si256(best[1], valid1));
    // Pack the 16 indices to bytes; packs work within 128-bit lanes, hence the permute.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(bestIndex[0], bestIndex[1]), 0xD8);
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), bytes);
    return HorizontalSum(sum);
}

// Picks the nearest of the eight alpha values per pixel, lower index on ties, and returns the
// summed squared error of the valid pixels. Absolute differences rank the entries just as squares
// would and fit 16-bit lanes, so squaring is left to the end.
TK_AVX2 uint32_t AlphaIndices(const AlphaPixels& px, const uint8_t palette[8], uint8_t indices[16]) {
    const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.a));
    // bestIndex starts at zero, which is already right for entry 0; the first round therefore sets
    // best alone.
    __m256i best = _mm256_setzero_si256(), bestIndex = _mm256_setzero_si256();
    for (int k = 0; k < 8; ++k) {
        const __m256i e = _mm256_abs_epi16(_mm256_sub_epi16(a, _mm256_set1_epi16(palette[k])));
        if (k == 0) {
            best = e;
        } else {
            const __m256i better = _mm256_cmpgt_epi16(best, e);
            best = _mm256_min_epi16(best, e);
            bestIndex = _mm256_blendv_epi8(bestIndex, _mm256_set1_epi16(static_cast<int16_t>(k)), better);
        }
    }
    const __m256i d = _mm256_and_si256(best, _mm256_load_si256(reinterpret_cast<const __m256i*>(px.valid)));
    // The sixteen words are already in pixel order, so packing the two halves of one register
    // needs no permute, unlike the colour version.
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(bestIndex), _mm256_extracti128_si256(bestIndex, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), bytes);
    // madd squares the differences and adds neighbouring pairs into 32-bit lanes; even 16 errors
    // of 255 come to just 1040400.
    return HorizontalSum(_mm256_madd_epi16(d, d));
}

// The upper half of the result is undefined after the cast, so callers may read the low 128 bits
// alone.
TK_AVX2 inline __m256i HorizontalSum8(__m256i v) {  // the sum in every lane of the low half
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm256_castsi128_si256(s);
}


#define TK_KERNEL_TARGET TK_AVX2
#include "encoder/kernels_alpha128.inc"
#undef TK_KERNEL_TARGET

// Splits a full block of 16 pixels into the aligned arrays of px and marks every pixel valid, so
// it does not suit blocks with padding. Returns true when all pixels share one RGB value; alpha is
// ignored.
TK_AVX2 bool LoadPixels(const uint8_t* rgba, ColourPixels* px) {
    // Per 128-bit lane of four pixels: (r, g) and (b, 0) as 16-bit values (-1 selects a zero).
    const __m256i toRg = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1,
                                          0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
    const __m256i toB0 = _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1,
                                          2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
    const __m256i rgbMask = _mm256_set1_epi32(0x00FFFFFF);
    // The first pixel is copied to all lanes, and differ collects the XOR against it; it stays
    // zero just when no colour byte differs anywhere in the block.
    const __m256i first = _mm256_and_si256(_mm256_set1_epi32(*reinterpret_cast<const int32_t*>(rgba)), rgbMask);
    __m256i differ = _mm256_setzero_si256();
    for (int part = 0; part < 2; ++part) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba) + part);
        _mm256_store_si256(reinterpret_cast<__m256i*>(px->rg) + part, _mm256_shuffle_epi8(v, toRg));
        _mm256_store_si256(reinterpret_cast<__m256i*>(px->b0) + part, _mm256_shuffle_epi8(v, toB0));
        _mm256_store_si256(reinterpret_cast<__m256i*>(px->valid) + part, _mm256_set1_epi32(-1));
        differ = _mm256_or_si256(differ, _mm256_xor_si256(_mm256_and_si256(v, rgbMask), first));
    }
    return _mm256_testz_si256(differ, differ);
}

// Sums over the valid pixels, in the order r, g, b, rr, rg, rb, gg, gb, bb. These are raw sums,
// with no mean taken off.
TK_AVX2 void Moments(const ColourPixels& px, int32_t out[9]) {
    const __m256i lowWord = _mm256_set1_epi32(0xFFFF);
    __m256i acc[9];
    for (__m256i& a : acc) a = _mm256_setzero_si256();
    for (int part = 0; part < 2; ++part) {
        const __m256i valid = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.valid) + part);
        // Pixels that are not valid become zero here and so drop out of all nine sums.
        const __m256i rg = _mm256_and_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(px.rg) + part), valid);
        const __m256i b0 = _mm256_and_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(px.b0) + part), valid);
        const __m256i r0 = _mm256_and_si256(rg, lowWord);  // (r, 0)
        const __m256i g0 = _mm256_srli_epi32(rg, 16);      // (g, 0)
        const __m256i zb = _mm256_slli_epi32(b0, 16);      // (0, b)
        acc[0] = _mm256_add_epi32(acc[0], r0);
        acc[1] = _mm256_add_epi32(acc[1], g0);
        acc[2] = _mm256_add_epi32(acc[2], b0);
        acc[3] = _mm256_add_epi32(acc[3], _mm256_madd_epi16(r0, r0));
        // madd adds the products of both halves, so a zero in one half picks a single product: (r,
        // g) with (g, 0) gives r * g, and below, (r, g) with (0, b) gives g * b.
        acc[4] = _mm256_add_epi32(acc[4], _mm256_madd_epi16(rg, g0));
        acc[5] = _mm256_add_epi32(acc[5], _mm256_madd_epi16(rg, b0));
        acc[6] = _mm256_add_epi32(acc[6], _mm256_madd_epi16(g0, g0));
        acc[7] = _mm256_add_epi32(acc[7], _mm256_madd_epi16(rg, zb));
        acc[8] = _mm256_add_epi32(acc[8], _mm256_madd_epi16(b0, b0));
    }
    for (int k = 0; k < 9; ++k) out[k] = _mm_cvtsi128_si32(_mm256_castsi256_si128(HorizontalSum8(acc[k])));
}

// Projects the pixels on the axis and returns the least and greatest dot product. px.valid is not
// consulted, so padding slots must hold values that cannot widen the range, as copies of a real
// pixel do.
TK_AVX2 void AxisRange(const ColourPixels& px, const int16_t axis[3], int32_t* lo, int32_t* hi) {
    const __m256i arg = _mm256_set1_epi32((static_cast<int32_t>(axis[1]) << 16) | static_cast<uint16_t>(axis[0]));
    const __m256i ab = _mm256_set1_epi32(static_cast<uint16_t>(axis[2]));
    __m256i t[2];
    for (int part = 0; part < 2; ++part) {
        const __m256i rg = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.rg) + part);
        const __m256i b0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.b0) + part);
        t[part] = _mm256_add_epi32(_mm256_madd_epi16(rg, arg), _mm256_madd_epi16(b0, ab));
    }
    __m256i least = _mm256_min_epi32(t[0], t[1]), most = _mm256_max_epi32(t[0], t[1]);
    __m128i l = _mm_min_epi32(_mm256_castsi256_si128(least), _mm256_extracti128_si256(least, 1));
    __m128i m = _mm_max_epi32(_mm256_castsi256_si128(most), _mm256_extracti128_si256(most, 1));
    // The first shuffle swaps the 64-bit halves and the later one swaps neighbours, so after both
    // folds lane 0 holds the extreme of all lanes.
    l = _mm_min_epi32(l, _mm_shuffle_epi32(l, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    l = _mm_min_epi32(l, _mm_shuffle_epi32(l, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    *lo = _mm_cvtsi128_si32(l), *hi = _mm_cvtsi128_si32(m);
}

// The 27 steps (di, dj, dk) of a box of up to three values a side, in batches of 16 or 8.
alignas(64) constexpr int32_t kBoxStep[3][32] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 9, 9, 9, 9, 9},
    {0, 0, 0, 1, 1, 1, 2, 2, 2, 0, 0, 0, 1, 1, 1, 2, 2, 2, 0, 0, 0, 1, 1, 1, 2, 2, 2, 9, 9, 9, 9, 9},
    {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 9, 9, 9, 9, 9},
};

// The splits of a full range with i fixed, as offsets (j - i, k - i) of every j <= k up to w = m - i,
// for w up to 8: each list padded to whole registers, the padding marked 0 in live.
struct Triangles {
    int32_t start[10];
    alignas(32) int32_t j[216], k[216], packed[216], live[216];  // packed: (j << 5) | k, of the offsets
};

const Triangles& FullTriangles() {
    static const Triangles t = [] {
        Triangles out{};
        int at = 0;
        for (int w = 0; w <= 8; ++w) {
            out.start[w] = at;
            for (int j = 0; j <= w; ++j) {
                for (int k = j; k <= w; ++k) out.j[at] = j, out.k[at] = k, out.packed[at] = (j << 5) | k, out.live[at] = -1, ++at;
            }
            at = (at + 7) / 8 * 8;
        }
        out.start[9] = at;
        return out;
    }();
    return t;
}

// A prefix-sum array from point i on: entries i to i + 7 in a register, i + 8 broadcast.
struct Window {
    __m256 low, ninth;
};

TK_AVX2 inline Window WindowAt(const float* v, int i) { return {_mm256_loadu_ps(v + i), _mm256_set1_ps(v[i + 8])}; }

// The same of the points on every other boundary (CoarsePoints), from the full array: entries
// 2i, 2i + 2, .. 2i + 14 and 2i + 16 (past the end only where no split reads it).
TK_AVX2 inline Window EvenWindowAt(const float* v, int i) {
    const __m256 a = _mm256_loadu_ps(v + 2 * i), b = _mm256_loadu_ps(v + 2 * i + 8);
    const __m256 even = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));  // a0 a2 b0 b2 | a4 a6 b4 b6
    return {_mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), _MM_SHUFFLE(3, 1, 2, 0))),
            _mm256_set1_ps(v[2 * i + 16 < 32 ? 2 * i + 16 : 31])};
}

template <int Stride>
TK_AVX2 inline Window StridedWindowAt(const float* v, int i) {
    return Stride == 1 ? WindowAt(v, i) : EvenWindowAt(v, i);
}

TK_AVX2 inline __m256 PickLow(const Window& w, __m256i offset) { return _mm256_permutevar8x32_ps(w.low, offset); }

template <bool Nine>
TK_AVX2 inline __m256 Pick(const Window& w, __m256i offset, __m256 isEight) {
    const __m256 low = _mm256_permutevar8x32_ps(w.low, offset);
    return Nine ? _mm256_blendv_ps(low, w.ninth, isEight) : low;
}

// The terms of a split that depend on i and j alone, for each j of a window from i: the sums at i
// and j, and the two coefficients of det's quadratic in the count at k (integers, so exact in any
// order).
struct RowTerms {
    Window r, g, b, d0, d1;
};

template <int Stride>
TK_AVX2 inline RowTerms RowTermsAt(const OrderedPoints& pts, int i) {
    const Window r = StridedWindowAt<Stride>(pts.r, i), g = StridedWindowAt<Stride>(pts.g, i),
                 b = StridedWindowAt<Stride>(pts.b, i), c = StridedWindowAt<Stride>(pts.count, i);
    const int at = Stride * i;
    const __m256 ri = _mm256_set1_ps(pts.r[at]), gi = _mm256_set1_ps(pts.g[at]), bi = _mm256_set1_ps(pts.b[at]);
    const float ci = pts.count[at];
    const __m256 aaBase = _mm256_set1_ps(9.0f * pts.total - ci), bbBase = _mm256_set1_ps(5.0f * ci);
    const float abScalar = -2.0f * ci;
    const __m256 abab = _mm256_set1_ps(abScalar * abScalar), fourAb = _mm256_set1_ps(4.0f * abScalar);
    const __m256 three = _mm256_set1_ps(3.0f), five = _mm256_set1_ps(5.0f);
    RowTerms t;
    t.r = {_mm256_add_ps(ri, r.low), _mm256_add_ps(ri, r.ninth)};
    t.g = {_mm256_add_ps(gi, g.low), _mm256_add_ps(gi, g.ninth)};
    t.b = {_mm256_add_ps(bi, b.low), _mm256_add_ps(bi, b.ninth)};
    __m256* d0[2] = {&t.d0.low, &t.d0.ninth};
    __m256* d1[2] = {&t.d1.low, &t.d1.ninth};
    const __m256 cj[2] = {c.low, c.ninth};
    for (int part = 0; part < 2; ++part) {
        const __m256 aa = _mm256_sub_ps(aaBase, _mm256_mul_ps(three, cj[part]));
        const __m256 bb = _mm256_add_ps(bbBase, _mm256_mul_ps(three, cj[part]));
        *d0[part] = _mm256_sub_ps(_mm256_mul_ps(aa, bb), abab);
        *d1[part] = _mm256_sub_ps(_mm256_sub_ps(aa, _mm256_mul_ps(five, bb)), fourAb);
    }
    return t;
}

// Every split of a full range of up to 8 points (Stride 1), or of the points on every other
// boundary (Stride 2): for each i the (j, k) triangle above it, eight a step, so that few lanes
// idle; the same yy, det and q of each split as the row-wise loop below.
template <bool Nine, int Stride>
TK_AVX2 void FullTriangle(const OrderedPoints& pts, int i, int w, __m256* bestQ, __m256* tied, __m256i* bestId) {
    const Triangles& t = FullTriangles();
    const RowTerms row = RowTermsAt<Stride>(pts, i);
    const Window r = StridedWindowAt<Stride>(pts.r, i), g = StridedWindowAt<Stride>(pts.g, i),
                 b = StridedWindowAt<Stride>(pts.b, i), c = StridedWindowAt<Stride>(pts.count, i),
                 c9 = StridedWindowAt<Stride>(pts.count9sq, i);
    const __m256 zero = _mm256_setzero_ps();
    const __m256i eight = _mm256_set1_epi32(8);
    const __m256i base = _mm256_set1_epi32((i << 10) | (i << 5) | i);
    const int from = t.start[w], count = (w + 1) * (w + 2) / 2;
    for (int at = 0; at < count; at += 8) {
        const __m256i jx = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.j + from + at));
        const __m256i kx = _mm256_load_si256(reinterpret_cast<const __m256i*>(t.k + from + at));
        const __m256 jEight = _mm256_castsi256_ps(_mm256_cmpeq_epi32(jx, eight));
        const __m256 kEight = _mm256_castsi256_ps(_mm256_cmpeq_epi32(kx, eight));
        const __m256 sr = _mm256_add_ps(Pick<Nine>(row.r, jx, jEight), Pick<Nine>(r, kx, kEight));
        const __m256 sg = _mm256_add_ps(Pick<Nine>(row.g, jx, jEight), Pick<Nine>(g, kx, kEight));
        const __m256 sb = _mm256_add_ps(Pick<Nine>(row.b, jx, jEight), Pick<Nine>(b, kx, kEight));
        __m256 yy = _mm256_add_ps(_mm256_mul_ps(sr, sr), _mm256_mul_ps(sg, sg));
        yy = _mm256_add_ps(yy, _mm256_mul_ps(sb, sb));
        const __m256 det = _mm256_add_ps(_mm256_sub_ps(Pick<Nine>(row.d0, jx, jEight), Pick<Nine>(c9, kx, kEight)),
                                         _mm256_mul_ps(Pick<Nine>(row.d1, jx, jEight), Pick<Nine>(c, kx, kEight)));
        const __m256 inside = _mm256_load_ps(reinterpret_cast<const float*>(t.live + from + at));
        const __m256 q = _mm256_and_ps(_mm256_div_ps(yy, det), _mm256_and_ps(inside, _mm256_cmp_ps(det, zero, _CMP_GT_OQ)));
        const __m256 greater = _mm256_cmp_ps(q, *bestQ, _CMP_GT_OQ);
        *tied = _mm256_or_ps(_mm256_andnot_ps(greater, *tied), _mm256_cmp_ps(q, *bestQ, _CMP_EQ_OQ));
        *bestQ = _mm256_max_ps(*bestQ, q);
        const __m256i id = _mm256_add_epi32(base, _mm256_load_si256(reinterpret_cast<const __m256i*>(t.packed + from + at)));
        *bestId = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(*bestId), _mm256_castsi256_ps(id), greater));
    }
}

// The box around a split, in four steps of eight (di, dj, dk); each point's prefix sums picked from
// eight entries on from the least i, j or k; i <= j <= k by mask.
TK_AVX2 void BoxSplits(const OrderedPoints& pts, const PartitionRange& range, __m256* bestQ, __m256* tied, __m256i* bestId) {
    const int from[3] = {range.i0, range.j0, range.k0}, to[3] = {range.i1, range.j1, range.k1};
    Window r[3], g[3], b[3], c[3];
    for (int axis = 0; axis < 3; ++axis) {
        r[axis] = WindowAt(pts.r, from[axis]), g[axis] = WindowAt(pts.g, from[axis]);
        b[axis] = WindowAt(pts.b, from[axis]), c[axis] = WindowAt(pts.count, from[axis]);
    }
    const Window c9 = WindowAt(pts.count9sq, from[2]);
    const __m256 nineTotal = _mm256_set1_ps(9.0f * pts.total), zero = _mm256_setzero_ps();
    for (int part = 0; part < 4; ++part) {
        __m256i step[3], at[3];
        __m256i live = _mm256_set1_epi32(-1);
        for (int axis = 0; axis < 3; ++axis) {
            step[axis] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kBoxStep[axis] + 8 * part));
            at[axis] = _mm256_add_epi32(_mm256_set1_epi32(from[axis]), step[axis]);
            live = _mm256_andnot_si256(_mm256_cmpgt_epi32(at[axis], _mm256_set1_epi32(to[axis])), live);
        }
        live = _mm256_andnot_si256(_mm256_cmpgt_epi32(at[0], at[1]), live);
        live = _mm256_andnot_si256(_mm256_cmpgt_epi32(at[1], at[2]), live);
        const __m256 sr = _mm256_add_ps(_mm256_add_ps(PickLow(r[0], step[0]), PickLow(r[1], step[1])),
                                        PickLow(r[2], step[2]));
        const __m256 sg = _mm256_add_ps(_mm256_add_ps(PickLow(g[0], step[0]), PickLow(g[1], step[1])),
                                        PickLow(g[2], step[2]));
        const __m256 sb = _mm256_add_ps(_mm256_add_ps(PickLow(b[0], step[0]), PickLow(b[1], step[1])),
                                        PickLow(b[2], step[2]));
        __m256 yy = _mm256_add_ps(_mm256_mul_ps(sr, sr), _mm256_mul_ps(sg, sg));
        yy = _mm256_add_ps(yy, _mm256_mul_ps(sb, sb));
        const __m256 ci = PickLow(c[0], step[0]), cj = PickLow(c[1], step[1]);
        const __m256 aa = _mm256_sub_ps(_mm256_sub_ps(nineTotal, ci), _mm256_mul_ps(_mm256_set1_ps(3.0f), cj));
        const __m256 bb = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(5.0f), ci), _mm256_mul_ps(_mm256_set1_ps(3.0f), cj));
        const __m256 ab = _mm256_mul_ps(_mm256_set1_ps(-2.0f), ci);
        const __m256 d0 = _mm256_sub_ps(_mm256_mul_ps(aa, bb), _mm256_mul_ps(ab, ab));
        const __m256 d1 = _mm256_sub_ps(_mm256_sub_ps(aa, _mm256_mul_ps(_mm256_set1_ps(5.0f), bb)),
                                        _mm256_mul_ps(_mm256_set1_ps(4.0f), ab));
        const __m256 det = _mm256_add_ps(_mm256_sub_ps(d0, PickLow(c9, step[2])),
                                         _mm256_mul_ps(d1, PickLow(c[2], step[2])));
        const __m256 q = _mm256_and_ps(_mm256_div_ps(yy, det), _mm256_and_ps(_mm256_castsi256_ps(live), _mm256_cmp_ps(det, zero, _CMP_GT_OQ)));
        const __m256 greater = _mm256_cmp_ps(q, *bestQ, _CMP_GT_OQ);
        *tied = _mm256_or_ps(_mm256_andnot_ps(greater, *tied), _mm256_cmp_ps(q, *bestQ, _CMP_EQ_OQ));
        *bestQ = _mm256_max_ps(*bestQ, q);
        const __m256i id = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(at[0], 10), _mm256_slli_epi32(at[1], 5)), at[2]);
        *bestId = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(*bestId), _mm256_castsi256_ps(id), greater));
    }
}

// The winner of the lanes' bests when one lane alone holds the greatest q untied; otherwise that
// of SettleQuotients, on the points searched (coarse: the points on every other boundary of pts).
TK_AVX2 int32_t SettleLanes(__m256 bestQ, __m256 tied, __m256i bestId, const OrderedPoints& pts, const PartitionRange& range,
                            bool coarse) {
    __m128 most = _mm_max_ps(_mm256_castps256_ps128(bestQ), _mm256_extractf128_ps(bestQ, 1));
    most = _mm_max_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(1, 0, 3, 2)));
    most = _mm_max_ps(most, _mm_shuffle_ps(most, most, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m256 holdsV = _mm256_cmp_ps(bestQ, _mm256_set_m128(most, most), _CMP_EQ_OQ);
    const uint32_t holders = static_cast<uint32_t>(_mm256_movemask_ps(holdsV));
    const int anyTie = _mm256_movemask_ps(_mm256_and_ps(tied, holdsV));
    alignas(32) int32_t id[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(id), bestId);
    if (_mm_cvtss_f32(most) != 0 && (holders & (holders - 1)) == 0 && anyTie == 0) return id[__builtin_ctz(holders)];
    alignas(32) float q[8];
    alignas(32) int32_t tie[8];
    _mm256_store_ps(q, bestQ);
    _mm256_store_si256(reinterpret_cast<__m256i*>(tie), _mm256_castps_si256(tied));
    if (!coarse) return SettleQuotients(q, id, tie, 8, pts, range);
    OrderedPoints points;
    CoarsePoints(pts, &points);
    return SettleQuotients(q, id, tie, 8, points, range);
}

// Each lane keeps its greatest q = yy / det and the first id with it (SettleLanes decides).
TK_AVX2 int32_t CoarseSearch(const OrderedPoints& pts) {
    __m256 bestQ = _mm256_setzero_ps(), tied = _mm256_setzero_ps();
    __m256i bestId = _mm256_set1_epi32(-1);
    const int m = (pts.n + 1) / 2;
    for (int i = 0; i <= m; ++i) {
        if (m - i == 8) {
            FullTriangle<true, 2>(pts, i, m - i, &bestQ, &tied, &bestId);
        } else {
            FullTriangle<false, 2>(pts, i, m - i, &bestQ, &tied, &bestId);
        }
    }
    return SettleLanes(bestQ, tied, bestId, pts, PartitionRange{0, m, 0, m, 0, m}, true);
}

TK_AVX2 int32_t PartitionSearch(const OrderedPoints& pts, const PartitionRange& range) {
    __m256 bestQ = _mm256_setzero_ps(), tied = _mm256_setzero_ps();
    __m256i bestId = _mm256_set1_epi32(-1);
    const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i limit = _mm256_set1_epi32(range.k1 + 1);
    const __m256 zero = _mm256_setzero_ps();
    const int m = range.i1;
    const bool full = range.i0 == 0 && range.j0 == 0 && range.k0 == 0 && range.j1 == m && range.k1 == m && m <= 8;
    for (int i = 0; full && i <= m; ++i) {
        if (m - i == 8) {
            FullTriangle<true, 1>(pts, i, m - i, &bestQ, &tied, &bestId);
        } else {
            FullTriangle<false, 1>(pts, i, m - i, &bestQ, &tied, &bestId);
        }
    }
    const bool box = !full && range.i1 - range.i0 < 3 && range.j1 - range.j0 < 3 && range.k1 - range.k0 < 3;
    if (box) BoxSplits(pts, range, &bestQ, &tied, &bestId);
    for (int i = range.i0; !full && !box && i <= range.i1; ++i) {
        for (int j = i > range.j0 ? i : range.j0; j <= range.j1; ++j) {
            const __m256 yr = _mm256_set1_ps(pts.r[i] + pts.r[j]);
            const __m256 yg = _mm256_set1_ps(pts.g[i] + pts.g[j]);
            const __m256 yb = _mm256_set1_ps(pts.b[i] + pts.b[j]);
            const float aa = 9.0f * pts.total - pts.count[i] - 3.0f * pts.count[j];
            const float bb = 5.0f * pts.count[i] + 3.0f * pts.count[j];
            const float ab = -2.0f * pts.count[i];
            const __m256 d0 = _mm256_set1_ps(aa * bb - ab * ab);
            const __m256 d1 = _mm256_set1_ps(aa - 5.0f * bb - 4.0f * ab);
            const int kStart = j > range.k0 ? j : range.k0;
            const __m256i rowId = _mm256_add_epi32(_mm256_set1_epi32((i << 10) | (j << 5)), laneIndex);
            for (int k0 = kStart; k0 <= range.k1; k0 += 8) {
                const __m256 r = _mm256_add_ps(yr, _mm256_loadu_ps(pts.r + k0));
                const __m256 g = _mm256_add_ps(yg, _mm256_loadu_ps(pts.g + k0));
                const __m256 b = _mm256_add_ps(yb, _mm256_loadu_ps(pts.b + k0));
                __m256 yy = _mm256_add_ps(_mm256_mul_ps(r, r), _mm256_mul_ps(g, g));
                yy = _mm256_add_ps(yy, _mm256_mul_ps(b, b));
                const __m256 det = _mm256_add_ps(_mm256_sub_ps(d0, _mm256_loadu_ps(pts.count9sq + k0)),
                                                 _mm256_mul_ps(d1, _mm256_loadu_ps(pts.count + k0)));
                const __m256i id = _mm256_add_epi32(rowId, _mm256_set1_epi32(k0));
                const __m256 inside = _mm256_castsi256_ps(_mm256_cmpgt_epi32(limit, _mm256_add_epi32(laneIndex, _mm256_set1_epi32(k0))));
                // Splits outside the range or without a solution get q = 0, which never wins.
                const __m256 q = _mm256_and_ps(_mm256_div_ps(yy, det), _mm256_and_ps(inside, _mm256_cmp_ps(det, zero, _CMP_GT_OQ)));
                const __m256 greater = _mm256_cmp_ps(q, bestQ, _CMP_GT_OQ);
                tied = _mm256_or_ps(_mm256_andnot_ps(greater, tied), _mm256_cmp_ps(q, bestQ, _CMP_EQ_OQ));
                bestQ = _mm256_max_ps(bestQ, q);
                bestId = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(bestId), _mm256_castsi256_ps(id), greater));
            }
        }
    }
    return SettleLanes(bestQ, tied, bestId, pts, range, false);
}

// Ranks as in the scalar version, four keys a register; unsigned order through the sign bit.
TK_AVX2 void SortKeys(uint64_t keys[16]) {
    // AVX2 compares 64-bit integers as signed, so flipping the top bit of both sides gives the
    // unsigned order.
    const __m256i sign = _mm256_set1_epi64x(INT64_MIN);
    __m256i key[4], rank[4];
    for (int a = 0; a < 4; ++a) {
        key[a] = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys) + a), sign);
        rank[a] = _mm256_setzero_si256();
    }
    for (int j = 0; j < 16; ++j) {
        const __m256i other = _mm256_set1_epi64x(static_cast<int64_t>(keys[j] ^ (uint64_t{1} << 63)));
        // A true comparison is -1, so subtracting it adds one: each rank ends as the number of
        // smaller keys. The 16 keys must be distinct, since equal keys would share a rank and
        // leave another position unfilled.
        for (int a = 0; a < 4; ++a) rank[a] = _mm256_sub_epi64(rank[a], _mm256_cmpgt_epi64(key[a], other));
    }
    alignas(32) int64_t ranks[16];
    for (int a = 0; a < 4; ++a) _mm256_store_si256(reinterpret_cast<__m256i*>(ranks) + a, rank[a]);
    uint64_t sorted[16];
    // Keys go to a second array first, as writing in place would overwrite keys not yet moved.
    for (int i = 0; i < 16; ++i) sorted[ranks[i]] = keys[i];
    for (int i = 0; i < 16; ++i) keys[i] = sorted[i];
}

#define TK_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))

// The ids of every split of a range, in increasing order; full ranges of up to 16 points come from
// tables made once.
const int32_t* SplitIds(const PartitionRange& range, int32_t* count, int32_t (&local)[64]) {
    // Built on the first call; C++ makes this initialisation thread-safe. Table m lists every i <=
    // j <= k up to m, which is (m + 1)(m + 2)(m + 3) / 6 ids, or 969 for m = 16.
    static const std::array<std::vector<int32_t>, 17> full = [] {
        std::array<std::vector<int32_t>, 17> tables;
        for (int m = 0; m <= 16; ++m) {
            for (int i = 0; i <= m; ++i)
                for (int j = i; j <= m; ++j)
                    for (int k = j; k <= m; ++k) tables[static_cast<size_t>(m)].push_back((i << 10) | (j << 5) | k);
        }
        return tables;
    }();
    const int m = range.i1;
    if (range.i0 == 0 && range.j0 == 0 && range.k0 == 0 && range.j1 == m && range.k1 == m && m <= 16) {
        *count = static_cast<int32_t>(full[static_cast<size_t>(m)].size());
        return full[static_cast<size_t>(m)].data();
    }
    // Other ranges (the boxes around a split) are listed here, in place when they are small.
    thread_local std::vector<int32_t> many;
    // The volume of the box is an upper bound, as i <= j <= k can only remove entries. A 4x4x4 box
    // still fits the caller's 64 entries; 5x5x5 needs 125 and goes to the thread's vector, whose
    // contents last until the next such call on that thread.
    const int64_t most = int64_t{range.i1 - range.i0 + 1} * (range.j1 - range.j0 + 1) * (range.k1 - range.k0 + 1);
    if (most > 64) many.resize(static_cast<size_t>(most));
    int32_t* ids = most > 64 ? many.data() : local;
    int32_t n = 0;
    for (int i = range.i0; i <= range.i1; ++i) {
        for (int j = i > range.j0 ? i : range.j0; j <= range.j1; ++j) {
            for (int k = j > range.k0 ? j : range.k0; k <= range.k1; ++k) ids[n++] = (i << 10) | (j << 5) | k;
        }
    }
    *count = n;
    return ids;
}

// One of the 32-entry prefix-sum arrays in two registers, and the entries at sixteen indices.
struct Table512 {
    __m512 lo, hi;
};

TK_AVX512 inline Table512 LoadTable(const float* v) { return {_mm512_loadu_ps(v), _mm512_loadu_ps(v + 16)}; }

// The low five bits of an index choose the entry: values 0-15 come from lo and 16-31 from hi.
TK_AVX512 inline __m512 Pick(const Table512& t, __m512i index) { return _mm512_permutex2var_ps(t.lo, index, t.hi); }

// The prefix sums of the points, and each lane's best so far.
struct Search512 {
    Table512 r, g, b, c, c9;
    __m512 nineTotal;
    __m512 bestQ;
    __m512i bestId;
    __mmask16 tied;
};

// Sixteen splits, their prefix sums picked from the 32-entry arrays by index; the same yy and det of
// each split as the other paths, in the same order of operations, ranked by q = yy / det as the AVX2
// path does.
TK_AVX512 inline void Batch(Search512& s, __m512i i, __m512i j, __m512i k, __m512i id, __mmask16 live) {
    const __m512 sr = _mm512_add_ps(_mm512_add_ps(Pick(s.r, i), Pick(s.r, j)), Pick(s.r, k));
    const __m512 sg = _mm512_add_ps(_mm512_add_ps(Pick(s.g, i), Pick(s.g, j)), Pick(s.g, k));
    const __m512 sb = _mm512_add_ps(_mm512_add_ps(Pick(s.b, i), Pick(s.b, j)), Pick(s.b, k));
    __m512 yy = _mm512_add_ps(_mm512_mul_ps(sr, sr), _mm512_mul_ps(sg, sg));
    yy = _mm512_add_ps(yy, _mm512_mul_ps(sb, sb));
    const __m512 ci = Pick(s.c, i), cj = Pick(s.c, j);
    const __m512 aa = _mm512_sub_ps(_mm512_sub_ps(s.nineTotal, ci), _mm512_mul_ps(_mm512_set1_ps(3.0f), cj));
    const __m512 bb = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(5.0f), ci), _mm512_mul_ps(_mm512_set1_ps(3.0f), cj));
    const __m512 ab = _mm512_mul_ps(_mm512_set1_ps(-2.0f), ci);
    const __m512 d0 = _mm512_sub_ps(_mm512_mul_ps(aa, bb), _mm512_mul_ps(ab, ab));
    const __m512 d1 = _mm512_sub_ps(_mm512_sub_ps(aa, _mm512_mul_ps(_mm512_set1_ps(5.0f), bb)),
                                    _mm512_mul_ps(_mm512_set1_ps(4.0f), ab));
    const __m512 det = _mm512_add_ps(_mm512_sub_ps(d0, Pick(s.c9, k)), _mm512_mul_ps(d1, Pick(s.c, k)));
    // Lanes past the splits or without a solution get q = 0, which never wins.
    const __mmask16 valid = _mm512_mask_cmp_ps_mask(live, det, _mm512_setzero_ps(), _CMP_GT_OQ);
    const __m512 q = _mm512_maskz_div_ps(valid, yy, det);
    const __mmask16 greater = _mm512_cmp_ps_mask(q, s.bestQ, _CMP_GT_OQ);
    s.tied = static_cast<__mmask16>((s.tied & ~greater) | _mm512_cmp_ps_mask(q, s.bestQ, _CMP_EQ_OQ));
    s.bestQ = _mm512_max_ps(s.bestQ, q);
    s.bestId = _mm512_mask_mov_epi32(s.bestId, greater, id);
}

TK_AVX512 Search512 StartSearch(const OrderedPoints& pts) {
    return Search512{LoadTable(pts.r), LoadTable(pts.g), LoadTable(pts.b), LoadTable(pts.count), LoadTable(pts.count9sq),
                     _mm512_set1_ps(9.0f * pts.total), _mm512_setzero_ps(), _mm512_set1_epi32(-1), 0};
}

// The winner when one lane alone holds the greatest q untied; otherwise that of SettleQuotients,
// on the points searched (coarse: the points on every other boundary of pts).
TK_AVX512 int32_t Settle512(const Search512& s, const OrderedPoints& pts, const PartitionRange& range, bool coarse) {
    const float most = _mm512_reduce_max_ps(s.bestQ);
    const uint32_t holders = _mm512_cmp_ps_mask(s.bestQ, _mm512_set1_ps(most), _CMP_EQ_OQ);
    alignas(64) int32_t id[16];
    _mm512_store_si512(id, s.bestId);
    if (most != 0 && (holders & (holders - 1)) == 0 && (s.tied & holders) == 0) return id[__builtin_ctz(holders)];
    alignas(64) float q[16];
    alignas(64) int32_t tie[16];
    _mm512_store_ps(q, s.bestQ);
    _mm512_store_si512(tie, _mm512_maskz_set1_epi32(s.tied, -1));
    if (!coarse) return SettleQuotients(q, id, tie, 16, pts, range);
    OrderedPoints points;
    CoarsePoints(pts, &points);
    return SettleQuotients(q, id, tie, 16, points, range);
}

// The splits of the range from the table, sixteen at a time; Scale 1 reads each split's sums at
// twice its boundaries (the coarse pass over every other one).
template <int Scale>
TK_AVX512 void BatchSplitIds(Search512& s, const PartitionRange& range) {
    int32_t count = 0, local[64];
    const int32_t* ids = SplitIds(range, &count, local);
    const __m512i five = _mm512_set1_epi32(31);
    for (int32_t at = 0; at < count; at += 16) {
        const __mmask16 live = count - at >= 16 ? __mmask16(0xFFFF) : static_cast<__mmask16>((1u << (count - at)) - 1);
        const __m512i id = _mm512_maskz_loadu_epi32(live, ids + at);
        const __m512i i = _mm512_srli_epi32(id, 10), j = _mm512_and_si512(_mm512_srli_epi32(id, 5), five);
        const __m512i k = _mm512_and_si512(id, five);
        if constexpr (Scale == 1) {
            Batch(s, _mm512_slli_epi32(i, 1), _mm512_slli_epi32(j, 1), _mm512_slli_epi32(k, 1), id, live);
        } else {
            Batch(s, i, j, k, id, live);
        }
    }
}

// The full range of the points on every other boundary: the splits' ids from the table, their sums
// picked at twice the boundaries.
TK_AVX512 int32_t CoarseSearchAvx512(const OrderedPoints& pts) {
    Search512 s = StartSearch(pts);
    const int m = (pts.n + 1) / 2;
    const PartitionRange range{0, m, 0, m, 0, m};
    BatchSplitIds<1>(s, range);
    return Settle512(s, pts, range, true);
}

TK_AVX512 int32_t PartitionSearchAvx512(const OrderedPoints& pts, const PartitionRange& range) {
    Search512 s = StartSearch(pts);
    if (range.i1 - range.i0 < 3 && range.j1 - range.j0 < 3 && range.k1 - range.k0 < 3) {
        // A box around a split: its splits straight from the steps, i <= j <= k by mask.
        const __m512i from[3] = {_mm512_set1_epi32(range.i0), _mm512_set1_epi32(range.j0), _mm512_set1_epi32(range.k0)};
        const __m512i to[3] = {_mm512_set1_epi32(range.i1), _mm512_set1_epi32(range.j1), _mm512_set1_epi32(range.k1)};
        for (int half = 0; half < 2; ++half) {
            __m512i at[3];
            __mmask16 live = 0xFFFF;
            for (int axis = 0; axis < 3; ++axis) {
                at[axis] = _mm512_add_epi32(from[axis], _mm512_load_si512(kBoxStep[axis] + 16 * half));
                live &= _mm512_cmple_epi32_mask(at[axis], to[axis]);
            }
            live &= _mm512_cmple_epi32_mask(at[0], at[1]) & _mm512_cmple_epi32_mask(at[1], at[2]);
            const __m512i id = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(at[0], 10), _mm512_slli_epi32(at[1], 5)), at[2]);
            Batch(s, at[0], at[1], at[2], id, live);  // lanes outside pick any entry, masked out
        }
    } else {
        BatchSplitIds<0>(s, range);
    }
    return Settle512(s, pts, range, false);
}

}  // namespace

const BlockKernels kAvx512Kernels = {&ColourIndices, &AlphaIndices,          &LoadPixels,         &LoadAlpha, &Moments,
                                     &AxisRange,     &PartitionSearchAvx512, &CoarseSearchAvx512, &SortKeys};

const BlockKernels kAvx2Kernels = {&ColourIndices, &AlphaIndices,    &LoadPixels,   &LoadAlpha, &Moments,
                                   &AxisRange,     &PartitionSearch, &CoarseSearch, &SortKeys};

}  // namespace dxt
