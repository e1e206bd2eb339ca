// AVX2 kernels; compiled for AVX2 only inside these functions, called only where it runs.
#include <immintrin.h>

#include "encoder/bc7_kernel_tables.h"
#include "encoder/bc7_kernels.h"
#include "encoder/bc7_mode6.h"

namespace bc {
namespace {

// Each helper carries the attribute too, because a function may only use AVX2 intrinsics, and
// inline other AVX2 functions, when its own target enables them.
#define TK_AVX2 __attribute__((target("avx2")))

// Lane masks of the pixels of a subset, eight pixels a vector.
TK_AVX2 inline void LaneMasks(uint32_t mask, __m256i lanes[2]) {
    // Each lane tests its own bit of the mask, giving all ones or all zeros. Mask 0x0013 sets
    // lanes 0, 1 and 4 of the first vector and none of the second.
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    for (int h = 0; h < 2; ++h) {
        // Bits of later pixels stay in the shifted word, but no lane tests a bit above 128, so
        // they do no harm.
        const __m256i m = _mm256_set1_epi32(static_cast<int>(mask >> (8 * h)));
        lanes[h] = _mm256_cmpeq_epi32(_mm256_and_si256(m, bits), bits);
    }
}

// Sums of the eight 32-bit lanes of each of n vectors.
TK_AVX2 inline void ReduceLanes(const __m256i* v, int n, int32_t* out) {
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        // Horizontal adds stay within 128-bit halves: after two rounds each half holds four
        // partial sums in the order v[k] to v[k + 3], and adding the halves completes them.
        const __m256i x = _mm256_hadd_epi32(_mm256_hadd_epi32(v[k], v[k + 1]), _mm256_hadd_epi32(v[k + 2], v[k + 3]));
        const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), s);
    }
    // The vectors left over from groups of four are folded one by one, so n = 11 makes two groups
    // and three single sums.
    for (; k < n; ++k) {
        __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v[k]), _mm256_extracti128_si256(v[k], 1));
        s = _mm_hadd_epi32(s, s);
        s = _mm_hadd_epi32(s, s);
        out[k] = _mm_cvtsi128_si32(s);
    }
}

// Each pixel's nearest palette entry, each subset's palette as 32-bit words (red | green << 16,
// blue | alpha << 16); each subset's summed error.
template <int kSubsets>
TK_AVX2 inline void WordIndices(const Bc7Pixels& px, const uint32_t* masks, const uint32_t (*rgWords)[16],
                                const uint32_t (*baWords)[16], int count, uint8_t indices[16], uint32_t errors[3]) {
    __m256i rg[2], ba[2], best[2], bestIndex[2], lanes[3][2];
    for (int h = 0; h < 2; ++h) {
        // These are aligned loads, so px.rg and px.ba must lie on 32-byte boundaries.
        rg[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.rg) + h);
        ba[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.ba) + h);
        // The largest signed value makes entry 0 win the first comparison in every lane, since an
        // error of four 8-bit channels is at most 4 * 255 * 255 = 260100.
        best[h] = _mm256_set1_epi32(0x7FFFFFFF);
        bestIndex[h] = _mm256_setzero_si256();
    }
    // Subset 0 gets no mask: a pixel in no other subset belongs to it. So lanes[0] stays unset and
    // must not be read below.
    for (int s = 1; s < kSubsets; ++s) LaneMasks(masks[s], lanes[s]);
    for (int k = 0; k < count; ++k) {
        __m256i qrg[2], qba[2];
        // Every pixel starts with entry k of subset 0, and the blends then replace it where a
        // pixel lies in a later subset. One pass over k thus serves all subsets at once.
        qrg[0] = qrg[1] = _mm256_set1_epi32(static_cast<int>(rgWords[0][k]));
        qba[0] = qba[1] = _mm256_set1_epi32(static_cast<int>(baWords[0][k]));
        for (int s = 1; s < kSubsets; ++s) {
            const __m256i srg = _mm256_set1_epi32(static_cast<int>(rgWords[s][k]));
            const __m256i sba = _mm256_set1_epi32(static_cast<int>(baWords[s][k]));
            for (int h = 0; h < 2; ++h) {
                qrg[h] = _mm256_blendv_epi8(qrg[h], srg, lanes[s][h]);
                qba[h] = _mm256_blendv_epi8(qba[h], sba, lanes[s][h]);
            }
        }
        const __m256i kv = _mm256_set1_epi32(k);
        for (int h = 0; h < 2; ++h) {
            // Differences of 8-bit values fit signed 16-bit lanes, and madd squares and adds each
            // pair. Pixel (10, 20, 30, 255) against entry (12, 20, 27, 255) gives 4 + 0 + 9 + 0 =
            // 13.
            const __m256i drg = _mm256_sub_epi16(rg[h], qrg[h]);
            const __m256i dba = _mm256_sub_epi16(ba[h], qba[h]);
            const __m256i e = _mm256_add_epi32(_mm256_madd_epi16(drg, drg), _mm256_madd_epi16(dba, dba));
            // The comparison is strict, so on a tie the lower index stays, as in the scalar
            // kernel. It must come before best is lowered, or no lane would ever count as better.
            const __m256i better = _mm256_cmpgt_epi32(best[h], e);
            best[h] = _mm256_min_epi32(best[h], e);
            bestIndex[h] = _mm256_blendv_epi8(bestIndex[h], kv, better);
        }
    }
    // Subset 0 starts as the sum over all pixels and has the other subsets' errors taken away. The
    // remaining vectors are zero, so the four-vector reduction below reads defined values even
    // with two or three subsets.
    __m256i sums[4] = {_mm256_add_epi32(best[0], best[1])};
    for (int s = 1; s < kSubsets; ++s) {
        sums[s] = _mm256_add_epi32(_mm256_and_si256(best[0], lanes[s][0]), _mm256_and_si256(best[1], lanes[s][1]));
        sums[0] = _mm256_sub_epi32(sums[0], sums[s]);
    }
    int32_t out[4];
    ReduceLanes(sums, kSubsets == 1 ? 1 : 4, out);
    for (int s = 0; s < kSubsets; ++s) errors[s] = static_cast<uint32_t>(out[s]);
    // Packing 128-bit halves keeps the pixels in order, where a 256-bit pack would interleave
    // them. Indices are at most 15, so saturation never changes one.
    const __m128i lo = _mm_packs_epi32(_mm256_castsi256_si128(bestIndex[0]), _mm256_extracti128_si256(bestIndex[0], 1));
    const __m128i hi = _mm_packs_epi32(_mm256_castsi256_si128(bestIndex[1]), _mm256_extracti128_si256(bestIndex[1], 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), _mm_packus_epi16(lo, hi));
}

// A subset's sixteen palette entries as words, from its ends (16-bit lanes) and the weights.
TK_AVX2 inline void PaletteWords(__m256i w, const __m256i ends[2][4], uint32_t rg[16], uint32_t ba[16]) {
    // The two weights of an entry add up to 64, which the shift by 6 below divides out again.
    const __m256i v = _mm256_sub_epi16(_mm256_set1_epi16(64), w);
    __m256i p[4];
    for (int c = 0; c < 4; ++c) {
        // The largest sum is 64 * 255 + 32 = 16352, so 16-bit lanes do not overflow. Ends 10 and
        // 200 at weight 21 give 43 * 10 + 21 * 200 = 4630, and (4630 + 32) >> 6 = 72.
        const __m256i mix = _mm256_add_epi16(_mm256_mullo_epi16(v, ends[0][c]), _mm256_mullo_epi16(w, ends[1][c]));
        p[c] = _mm256_srli_epi16(_mm256_add_epi16(mix, _mm256_set1_epi16(32)), 6);
    }
    // Unpacking works within 128-bit halves: entries 0-3 and 8-11 low, 4-7 and 12-15 high.
    const __m256i rgLow = _mm256_unpacklo_epi16(p[0], p[1]), rgHigh = _mm256_unpackhi_epi16(p[0], p[1]);
    const __m256i baLow = _mm256_unpacklo_epi16(p[2], p[3]), baHigh = _mm256_unpackhi_epi16(p[2], p[3]);
    // Selector 0x20 joins the two low halves into entries 0-7, and 0x31 joins the two high halves
    // into entries 8-15.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rg), _mm256_permute2x128_si256(rgLow, rgHigh, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(rg + 8), _mm256_permute2x128_si256(rgLow, rgHigh, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ba), _mm256_permute2x128_si256(baLow, baHigh, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ba + 8), _mm256_permute2x128_si256(baLow, baHigh, 0x31));
}

// The format's weights of each index width in 16-bit lanes (past the last index: 64).
TK_AVX2 inline __m256i WeightLanes(int indexBits) {
    alignas(32) int16_t w[16];
    const uint8_t* weights = Bc7Weights(indexBits);
    // The shift binds tighter than the comparison. Entries past the last index repeat the second
    // end, and callers keep them out of the search through their entry count.
    for (int k = 0; k < 16; ++k) w[k] = k < 1 << indexBits ? weights[k] : 64;
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(w));
}

// Builds the palette of each subset in use, then searches them all in one pass. Only the first
// split.subsets elements of errors are written; the palettes of unused subsets stay unset and are
// not read.
TK_AVX2 void NearestIndices(const Bc7Pixels& px, const Bc7Split& split, const uint8_t ends[3][2][4], int indexBits,
                            uint8_t indices[16], uint32_t errors[3]) {
    const __m256i w = WeightLanes(indexBits);
    alignas(32) uint32_t rg[3][16], ba[3][16];
    for (int s = 0; s < 3 && s < split.subsets; ++s) {
        __m256i e[2][4];
        for (int n = 0; n < 2; ++n) {
            for (int c = 0; c < 4; ++c) e[n][c] = _mm256_set1_epi16(ends[s][n][c]);
        }
        PaletteWords(w, e, rg[s], ba[s]);
    }
    const int count = 1 << indexBits;
    // The subset count becomes a template argument, so the loops over subsets inside the search
    // have constant bounds. Any count other than 1 or 2 takes the three-subset search, which needs
    // three masks and three palettes.
    if (split.subsets == 1) {
        WordIndices<1>(px, split.masks, rg, ba, count, indices, errors);
    } else if (split.subsets == 2) {
        WordIndices<2>(px, split.masks, rg, ba, count, indices, errors);
    } else {
        WordIndices<3>(px, split.masks, rg, ba, count, indices, errors);
    }
}

// Eight pixels' channels as floats (pixels 8h to 8h + 7).
TK_AVX2 inline void ChannelLanes(const Bc7Pixels& px, int h, __m256 ch[4]) {
    const __m256i rg = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.rg) + h);
    const __m256i ba = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.ba) + h);
    // The first channel sits in the low 16 bits of its 32-bit word: shifting it to the top and
    // back extends its sign and drops its neighbour. The second channel needs only the shift down.
    ch[0] = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(rg, 16), 16));
    ch[1] = _mm256_cvtepi32_ps(_mm256_srai_epi32(rg, 16));
    ch[2] = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(ba, 16), 16));
    ch[3] = _mm256_cvtepi32_ps(_mm256_srai_epi32(ba, 16));
}

// Each lane's value of its subset.
TK_AVX2 inline __m256 PerSubset(const float* values, int subsets, const __m256i lanes[3][2], int h) {
    // As in WordIndices, subset 0 is the default and lanes[0] is not consulted. The blend looks at
    // the top bit of each lane, which the all-ones masks set.
    __m256 v = _mm256_set1_ps(values[0]);
    for (int s = 1; s < 3 && s < subsets; ++s) {
        v = _mm256_blendv_ps(v, _mm256_set1_ps(values[s]), _mm256_castsi256_ps(lanes[s][h]));
    }
    return v;
}

TK_AVX2 inline float MinLane(__m256 v) {
    // The eight lanes are folded to four, then two, then one, each step taking the minimum of the
    // two halves.
    __m128 x = _mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    x = _mm_min_ps(x, _mm_movehl_ps(x, x));
    return _mm_cvtss_f32(_mm_min_ss(x, _mm_shuffle_ps(x, x, 1)));
}

TK_AVX2 inline float MaxLane(__m256 v) {
    // The same folding as MinLane, with the maximum.
    __m128 x = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    x = _mm_max_ps(x, _mm_movehl_ps(x, x));
    return _mm_cvtss_f32(_mm_max_ss(x, _mm_shuffle_ps(x, x, 1)));
}

// Projects each pixel on the line of its subset, stretches the subset's extent to the weight range
// 0 to 64, and turns each weight into an index by counting the steps it exceeds. lo and hi return
// the extent, measured from the mean along the axis.
TK_AVX2 void Places(const Bc7Pixels& px, const Bc7Split& split, const float mean[3][4], const float axis[3][4],
                    int indexBits, uint8_t along[16], float lo[3], float hi[3]) {
    const int subsets = split.subsets;
    __m256i lanes[3][2];
    // Subset 0 needs its mask here, unlike in WordIndices, because the extents below are taken
    // separately for each subset.
    for (int s = 0; s < 3 && s < subsets; ++s) LaneMasks(split.masks[s], lanes[s]);
    float means[4][3], axes[4][3];
    for (int s = 0; s < 3 && s < subsets; ++s) {
        // Stored by channel first, so that PerSubset finds one channel's values for all subsets
        // side by side.
        for (int c = 0; c < 4; ++c) means[c][s] = mean[s][c], axes[c][s] = axis[s][c];
    }
    __m256 t[2];
    for (int h = 0; h < 2; ++h) {
        __m256 ch[4];
        ChannelLanes(px, h, ch);
        t[h] = _mm256_setzero_ps();
        for (int c = 0; c < 4; ++c) {
            const __m256 d = _mm256_sub_ps(ch[c], PerSubset(means[c], subsets, lanes, h));
            // The products are added channel by channel from zero, the same order as in the scalar
            // kernel; another order could round differently and move a pixel to another index.
            t[h] = _mm256_add_ps(t[h], _mm256_mul_ps(d, PerSubset(axes[c], subsets, lanes, h)));
        }
    }
    float scale[3] = {};
    for (int s = 0; s < 3 && s < subsets; ++s) {
        // Lanes outside the subset are replaced by the starting bound, so they cannot win. A
        // subset without pixels keeps lo = 1e30 and hi = -1e30.
        __m256 low = _mm256_set1_ps(1e30f), high = _mm256_set1_ps(-1e30f);
        for (int h = 0; h < 2; ++h) {
            const __m256 in = _mm256_castsi256_ps(lanes[s][h]);
            low = _mm256_min_ps(low, _mm256_blendv_ps(_mm256_set1_ps(1e30f), t[h], in));
            high = _mm256_max_ps(high, _mm256_blendv_ps(_mm256_set1_ps(-1e30f), t[h], in));
        }
        lo[s] = MinLane(low), hi[s] = MaxLane(high);
        // When all pixels of a subset fall on one point, or it has none, the scale is 0 rather
        // than the result of a division by zero, and its pixels get weight 0.
        scale[s] = hi[s] > lo[s] ? 64.0f / (hi[s] - lo[s]) : 0.0f;
    }
    __m256i w[2];
    for (int h = 0; h < 2; ++h) {
        const __m256 d = _mm256_sub_ps(t[h], PerSubset(lo, subsets, lanes, h));
        const __m256 x = _mm256_mul_ps(d, PerSubset(scale, subsets, lanes, h));
        // The conversion rounds by the current mode, to nearest by default, and the clamp catches
        // rounding past either end. With lo = -10 and hi = 30 the scale is 1.6, so a pixel at 0
        // gets weight 16.
        w[h] = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtps_epi32(x), _mm256_setzero_si256()), _mm256_set1_epi32(64));
    }
    // The pack works within 128-bit halves and leaves pixels 0-3, 8-11, 4-7, 12-15. Selector 0xD8
    // swaps the middle two quarters back into pixel order.
    const __m256i w16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(w[0], w[1]), 0xD8);
    __m256i index = _mm256_setzero_si256();
    for (int k = 0; k + 1 < 1 << indexBits; ++k) {
        // A true comparison is -1, so subtracting it adds one to the index. There is one step
        // fewer than indices: with 2 index bits, three steps give indices 0 to 3.
        index = _mm256_sub_epi16(index, _mm256_cmpgt_epi16(w16, _mm256_set1_epi16(kBc7WeightSteps.step[indexBits][k])));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(along),
                     _mm_packus_epi16(_mm256_castsi256_si128(index), _mm256_extracti128_si256(index, 1)));
}

// Gathers, for each subset, the sums from which a least-squares fit of its two ends can be solved:
// products of the weights v = 64 - w and w with each other, and of each weight with each channel.
TK_AVX2 void WeightSums(const Bc7Pixels& px, const Bc7Split& split, const uint8_t indices[16], int indexBits,
                        Bc7WeightSums sums[3]) {
    // The byte shuffle looks up sixteen weights at once, so the weights must fill a 16-byte table.
    // Entries past the last index are zero, and indices must be below 1 << indexBits to give a
    // real weight.
    alignas(16) uint8_t table[16] = {};
    for (int k = 0; k < 1 << indexBits; ++k) table[k] = Bc7Weights(indexBits)[k];
    const __m128i w8 = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(table)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices)));
    __m256i w[2], v[2], rg[2], ba[2];
    for (int h = 0; h < 2; ++h) {
        // The widening reads only the low eight bytes, so the weights of pixels 8-15 are first
        // shifted down.
        w[h] = _mm256_cvtepu8_epi32(h ? _mm_srli_si128(w8, 8) : w8);
        v[h] = _mm256_sub_epi32(_mm256_set1_epi32(64), w[h]);
        rg[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.rg) + h);
        ba[h] = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.ba) + h);
    }
    for (int s = 0; s < 3 && s < split.subsets; ++s) {
        __m256i lanes[2];
        // The mask zeroes both weights of pixels outside the subset, so every product they enter
        // is zero. Zeroing w alone would not do, since v would still be 64.
        LaneMasks(split.masks[s], lanes);
        __m256i q[11];
        for (int k = 0; k < 11; ++k) q[k] = _mm256_setzero_si256();
        for (int h = 0; h < 2; ++h) {
            // Each weight in the low half of its 32-bit lane multiplies red (blue), shifted up green (alpha).
            const __m256i ws = _mm256_and_si256(w[h], lanes[h]), vs = _mm256_and_si256(v[h], lanes[h]);
            // The other half of each lane is zero, so madd yields a single product. Red 200 and
            // green 100 with v = 43 give 8600 unshifted, and 4300 once the weight is shifted up.
            const __m256i wh = _mm256_slli_epi32(ws, 16), vh = _mm256_slli_epi32(vs, 16);
            // The order matters: terms 0-2 are s00, s01 and s11, 3-6 are t0 and 7-10 are t1, each
            // of these in the order red, green, blue, alpha. The unpacking of out below relies on
            // it.
            const __m256i terms[11] = {
                _mm256_madd_epi16(vs, vs),    _mm256_madd_epi16(vs, ws),    _mm256_madd_epi16(ws, ws),
                _mm256_madd_epi16(rg[h], vs), _mm256_madd_epi16(rg[h], vh), _mm256_madd_epi16(ba[h], vs),
                _mm256_madd_epi16(ba[h], vh), _mm256_madd_epi16(rg[h], ws), _mm256_madd_epi16(rg[h], wh),
                _mm256_madd_epi16(ba[h], ws), _mm256_madd_epi16(ba[h], wh)};
            // With 8-bit channels a sum over sixteen pixels is at most 16 * 255 * 64 = 261120, far
            // inside 32 bits.
            for (int k = 0; k < 11; ++k) q[k] = _mm256_add_epi32(q[k], terms[k]);
        }
        int32_t out[11];
        ReduceLanes(q, 11, out);
        sums[s].s00 = out[0], sums[s].s01 = out[1], sums[s].s11 = out[2];
        for (int c = 0; c < 4; ++c) sums[s].t0[c] = out[3 + c], sums[s].t1[c] = out[7 + c];
    }
}

// Eight rows of eight floats transposed.
TK_AVX2 inline void Transpose8(__m256 r[8]) {
    // Three rounds: interleave neighbouring rows, gather groups of four, then exchange 128-bit
    // halves. The first two work within halves, so only the last brings rows 0-3 and 4-7 together.
    // Afterwards r[k] holds element k of all eight rows.
    __m256 t[8], u[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_ps(r[2 * k], r[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_ps(r[2 * k], r[2 * k + 1]);
    }
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * k + 1] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[4 * k + 2] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * k + 3] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int k = 0; k < 4; ++k) {
        r[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
        r[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
    }
}

// Eight lanes' sixteen moments (AoS) stored into their place among the moments of every lane.
TK_AVX2 inline void StoreLanes(const __m256i sums[8][2], float (*m)[192], int lane) {
    // Each half carries eight moments of eight lanes. Once transposed, row k holds moment 8 * half
    // + k of lanes lane to lane + 7, the layout that OffAxisLanes loads.
    for (int half = 0; half < 2; ++half) {
        __m256 r[8];
        for (int l = 0; l < 8; ++l) r[l] = _mm256_cvtepi32_ps(sums[l][half]);
        Transpose8(r);
        // An aligned store: m must be 32-byte aligned and lane a multiple of 8.
        for (int k = 0; k < 8; ++k) _mm256_store_ps(&m[8 * half + k][lane], r[k]);
    }
}

template <int kChannels>
TK_AVX2 inline void OffAxisLanes(const float (*m)[192], const float* inv, int count, float* off, float* along) {
    const auto& at = kBc7MomentOf;
    for (int j = 0; j < count; j += 8) {
        const __m256 n = _mm256_loadu_ps(inv + j);
        __m256 cov[4][4];
        for (int a = 0; a < kChannels; ++a) {
            for (int b = 0; b < kChannels; ++b) {
                const __m256 ma = _mm256_load_ps(m[a] + j), mb = _mm256_load_ps(m[b] + j);
                // The spread is the sum of products less the product of sums over the pixel count.
                // Two pixels with red 10 and 20 have sums 30 and 500, and with n = 0.5 the result
                // is 500 - 900 * 0.5 = 50.
                cov[a][b] = _mm256_sub_ps(_mm256_load_ps(m[at[a][b]] + j), _mm256_mul_ps(_mm256_mul_ps(ma, mb), n));
            }
        }
        __m256 trace = _mm256_setzero_ps(), widestSpread = cov[0][0], v[4];
        for (int c = 0; c < kChannels; ++c) v[c] = cov[0][c];
        for (int a = 0; a < kChannels; ++a) trace = _mm256_add_ps(trace, cov[a][a]);
        for (int a = 1; a < kChannels; ++a) {
            // Strictly greater, so of equally wide channels the first is kept. Lanes choose
            // independently, hence the blends instead of a branch.
            const __m256 wider = _mm256_cmp_ps(cov[a][a], widestSpread, _CMP_GT_OQ);
            widestSpread = _mm256_blendv_ps(widestSpread, cov[a][a], wider);
            for (int c = 0; c < kChannels; ++c) v[c] = _mm256_blendv_ps(v[c], cov[a][c], wider);
        }
        __m256 vv = _mm256_setzero_ps(), vcv = _mm256_setzero_ps();
        for (int a = 0; a < kChannels; ++a) {
            __m256 cv = _mm256_setzero_ps();
            for (int b = 0; b < kChannels; ++b) cv = _mm256_add_ps(cv, _mm256_mul_ps(cov[a][b], v[b]));
            vv = _mm256_add_ps(vv, _mm256_mul_ps(v[a], v[a]));
            vcv = _mm256_add_ps(vcv, _mm256_mul_ps(v[a], cv));
        }
        // A zero vv means there is no direction, as when all pixels of the subset are equal. Such
        // lanes divide by 1 instead of 0 and report nothing off the line.
        const __m256 line = _mm256_cmp_ps(vv, _mm256_setzero_ps(), _CMP_GT_OQ);
        // vcv / vv is the spread along v. For spreads 50 and 8 with no cross terms, v = (50, 0),
        // vv = 2500 and vcv = 125000, so 50 lies along the line and 8 off it.
        const __m256 rest = _mm256_sub_ps(trace, _mm256_div_ps(vcv, _mm256_blendv_ps(_mm256_set1_ps(1.0f), vv, line)));
        // Rounding can push the rest slightly below zero; the mask turns that into 0, so the
        // off-line spread is never negative.
        const __m256 o = _mm256_and_ps(rest, _mm256_and_ps(line, _mm256_cmp_ps(rest, _mm256_setzero_ps(), _CMP_GT_OQ)));
        _mm256_storeu_ps(off + j, o);
        _mm256_storeu_ps(along + j, _mm256_sub_ps(trace, o));
    }
}

// Loads eight of the sixteen moments of entry n in row r. The load is aligned, so rows must be
// declared with 32-byte alignment, as the caller does.
TK_AVX2 inline __m256i MomentRow(const int32_t rows[4][16][kBc7Moments], int r, int n, int half) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(rows[r][n]) + half);
}

// Rates all 64 partitions for two subsets and, with threeToo, for three. A subset's moments come
// from four table lookups, one for each row of pixels, instead of sixteen additions. Without
// threeToo, off[1] and along[1] are left untouched.
TK_AVX2 void PartitionSpreads(const int32_t (*moments)[kBc7Moments], int channels, bool threeToo, float off[2][64],
                              float along[2][64]) {
    alignas(32) int32_t rows[4][16][kBc7Moments];
    Bc7MomentRows(moments, rows);
    __m256i total[2];
    for (int half = 0; half < 2; ++half) {
        // Entry 15 has all four bits set and so stands for a whole row; the four of them add up to
        // the whole block.
        total[half] = _mm256_add_epi32(_mm256_add_epi32(MomentRow(rows, 0, 15, half), MomentRow(rows, 1, 15, half)),
                                       _mm256_add_epi32(MomentRow(rows, 2, 15, half), MomentRow(rows, 3, 15, half)));
    }
    for (int subsets = 2; subsets <= (threeToo ? 3 : 2); ++subsets) {
        // Lane s * 64 + p belongs to subset s of partition p. With two subsets only the first 128
        // lanes are filled, and only those are read.
        alignas(32) float m[kBc7Moments][192];
        for (int p = 0; p < 64; p += 8) {
            __m256i rest[8][2], sums[8][2];
            // Subset 0 is never looked up: it is what remains of the block after the other subsets
            // are subtracted.
            for (int l = 0; l < 8; ++l) rest[l][0] = total[0], rest[l][1] = total[1];
            for (int s = 1; s < subsets; ++s) {
                const auto& nibble = kBc7PartitionRows.nibble[subsets][s];
                for (int l = 0; l < 8; ++l) {
                    for (int half = 0; half < 2; ++half) {
                        const __m256i a = _mm256_add_epi32(MomentRow(rows, 0, nibble[0][p + l], half),
                                                           MomentRow(rows, 1, nibble[1][p + l], half));
                        const __m256i b = _mm256_add_epi32(MomentRow(rows, 2, nibble[2][p + l], half),
                                                           MomentRow(rows, 3, nibble[3][p + l], half));
                        sums[l][half] = _mm256_add_epi32(a, b);
                        rest[l][half] = _mm256_sub_epi32(rest[l][half], sums[l][half]);
                    }
                }
                StoreLanes(sums, m, s * 64 + p);
            }
            // Stored only after the loop over s, when every other subset has been taken away.
            StoreLanes(rest, m, p);
        }
        float laneOff[192], laneAlong[192];
        // The value 15 selects all four channels; any other value leaves the fourth out of the
        // spreads.
        if (channels == 15) {
            OffAxisLanes<4>(m, kBc7PartitionRows.inverse[subsets], 64 * subsets, laneOff, laneAlong);
        } else {
            OffAxisLanes<3>(m, kBc7PartitionRows.inverse[subsets], 64 * subsets, laneOff, laneAlong);
        }
        for (int p = 0; p < 64; p += 8) {
            // A partition's figures are the sums over its subsets, found 64 lanes apart. The first
            // index of off and along is the subset count less 2.
            __m256 o = _mm256_loadu_ps(laneOff + p), a = _mm256_loadu_ps(laneAlong + p);
            for (int s = 1; s < subsets; ++s) {
                o = _mm256_add_ps(o, _mm256_loadu_ps(laneOff + s * 64 + p));
                a = _mm256_add_ps(a, _mm256_loadu_ps(laneAlong + s * 64 + p));
            }
            _mm256_storeu_ps(off[subsets - 2] + p, o);
            _mm256_storeu_ps(along[subsets - 2] + p, a);
        }
    }
}

// The steps of the mode 6 fit, passed to mode6::Mode6Fit as a template argument. They work on
// three colour planes of 16-bit values, and the interface has to match that of the scalar struct
// because the same template uses both.
struct Mode6Ops {
    TK_AVX2 static void Load(const uint8_t rgba[64], mode6::Pixels* px) {
        // The byte shuffle writes zero wherever the selector has its top bit set, which widens
        // bytes to 16 bits as it gathers them.
        constexpr char z = -128;  // a zero byte
        const __m256i rgMask = _mm256_setr_epi8(0, z, 1, z, 4, z, 5, z, 8, z, 9, z, 12, z, 13, z,  //
                                                0, z, 1, z, 4, z, 5, z, 8, z, 9, z, 12, z, 13, z);
        // The alpha half of each word is zeroed, not copied. Nearest builds its palette with zero
        // there too, so alpha adds nothing to its errors.
        const __m256i baMask = _mm256_setr_epi8(2, z, z, z, 6, z, z, z, 10, z, z, z, 14, z, z, z,  //
                                                2, z, z, z, 6, z, z, z, 10, z, z, z, 14, z, z, z);
        const __m256i planeMask = _mm256_setr_epi8(0, z, 4, z, 8, z, 12, z, 1, z, 5, z, 9, z, 13, z,  //
                                                   0, z, 4, z, 8, z, 12, z, 1, z, 5, z, 9, z, 13, z);
        const __m256i blueMask = _mm256_setr_epi8(2, z, 6, z, 10, z, 14, z, z, z, z, z, z, z, z, z,  //
                                                  2, z, 6, z, 10, z, 14, z, z, z, z, z, z, z, z, z);
        for (int j = 0; j < 2; ++j) {
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba) + j);
            _mm256_store_si256(reinterpret_cast<__m256i*>(px->laid.rg) + j, _mm256_shuffle_epi8(q, rgMask));
            _mm256_store_si256(reinterpret_cast<__m256i*>(px->laid.ba) + j, _mm256_shuffle_epi8(q, baMask));
            // Per 128-bit half: red and green of its four pixels; gathered to red 0-7, green 0-7.
            const __m256i rg = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(q, planeMask), 0xD8);
            // The shuffle leaves four blue values at the bottom of each half; selector 0x08 brings
            // both groups into the low 128 bits.
            const __m256i b = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(q, blueMask), 0x08);
            _mm_store_si128(reinterpret_cast<__m128i*>(px->r + 8 * j), _mm256_castsi256_si128(rg));
            _mm_store_si128(reinterpret_cast<__m128i*>(px->g + 8 * j), _mm256_extracti128_si256(rg, 1));
            _mm_store_si128(reinterpret_cast<__m128i*>(px->b + 8 * j), _mm256_castsi256_si128(b));
        }
    }
    TK_AVX2 static void Moments(const mode6::Pixels& px, int32_t m[9]) {
        const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.r));
        const __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.g));
        const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.b));
        const __m256i one = _mm256_set1_epi16(1);
        // Multiplying by one adds neighbours into 32-bit lanes, giving the plain sums. The order
        // is r, g, b, rr, rg, rb, gg, gb, bb, the same as in the scalar Moments.
        const __m256i v[9] = {_mm256_madd_epi16(r, one), _mm256_madd_epi16(g, one), _mm256_madd_epi16(b, one),
                              _mm256_madd_epi16(r, r),   _mm256_madd_epi16(r, g),   _mm256_madd_epi16(r, b),
                              _mm256_madd_epi16(g, g),   _mm256_madd_epi16(g, b),   _mm256_madd_epi16(b, b)};
        ReduceLanes(v, 9, m);
    }
    TK_AVX2 static void Project(const mode6::Pixels& px, const float mean[3], const float axis[3], float t[16]) {
        const int16_t* planes[3] = {px.r, px.g, px.b};
        for (int half = 0; half < 2; ++half) {
            __m256 c[3];
            for (int k = 0; k < 3; ++k) {
                const __m128i q = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[k] + 8 * half));
                c[k] = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(q)), _mm256_set1_ps(mean[k])),
                                     _mm256_set1_ps(axis[k]));
            }
            // Red and green are added first, then blue, the same grouping as in the scalar
            // Project, as float addition depends on order. The store needs t aligned to 32 bytes.
            _mm256_store_ps(t + 8 * half, _mm256_add_ps(_mm256_add_ps(c[0], c[1]), c[2]));
        }
    }
    TK_AVX2 static void Along(const float t[16], float tlo, float scale, uint8_t along[16]) {
        __m256i w[2];
        for (int half = 0; half < 2; ++half) {
            const __m256 x = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(t + 8 * half), _mm256_set1_ps(tlo)), _mm256_set1_ps(scale));
            // The rounding and clamp to 0-64 that Places uses, here for one subset whose start and
            // scale the caller supplies.
            w[half] = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtps_epi32(x), _mm256_setzero_si256()), _mm256_set1_epi32(64));
        }
        const __m256i w16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(w[0], w[1]), 0xD8);
        __m256i index = _mm256_setzero_si256();
        for (int16_t step : mode6::kIndexSteps) index = _mm256_sub_epi16(index, _mm256_cmpgt_epi16(w16, _mm256_set1_epi16(step)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(along),
                         _mm_packus_epi16(_mm256_castsi256_si128(index), _mm256_extracti128_si256(index, 1)));
    }
    TK_AVX2 static void WeightSums(const mode6::Pixels& px, const uint8_t indices[16], mode6::Sums* s) {
        const __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBc7Weights4));
        // The indices must be below 16: the shuffle uses only their low four bits, and gives zero
        // when the top bit is set.
        const __m256i w = _mm256_cvtepu8_epi16(
            _mm_shuffle_epi8(table, _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices))));
        const __m256i v = _mm256_sub_epi16(_mm256_set1_epi16(64), w);
        const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.r));
        const __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.g));
        const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.b));
        // Each channel has its own plane, so one madd covers all sixteen pixels. The results
        // follow the order t0, t1, s00, s01, s11, which the unpacking below depends on.
        const __m256i q[9] = {_mm256_madd_epi16(v, r), _mm256_madd_epi16(v, g), _mm256_madd_epi16(v, b),
                              _mm256_madd_epi16(w, r), _mm256_madd_epi16(w, g), _mm256_madd_epi16(w, b),
                              _mm256_madd_epi16(v, v), _mm256_madd_epi16(v, w), _mm256_madd_epi16(w, w)};
        int32_t out[9];
        ReduceLanes(q, 9, out);
        for (int c = 0; c < 3; ++c) s->t0[c] = out[c], s->t1[c] = out[3 + c];
        s->s00 = out[6], s->s01 = out[7], s->s11 = out[8];
    }
    // The palette is built in registers, sixteen weights at once.
    TK_AVX2 static uint32_t Nearest(const Bc7Pixels& laid, const int16_t ends[2][3], uint8_t indices[16]) {
        // These must agree with kBc7Weights4, which WeightSums reads; otherwise the ends would be
        // fitted to other weights than the indices were chosen by.
        const __m256i w = _mm256_setr_epi16(0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64);
        const __m256i v = _mm256_sub_epi16(_mm256_set1_epi16(64), w);
        __m256i p[3];
        for (int c = 0; c < 3; ++c) {
            const __m256i mix = _mm256_add_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(ends[0][c])),
                                                 _mm256_mullo_epi16(w, _mm256_set1_epi16(ends[1][c])));
            p[c] = _mm256_srli_epi16(_mm256_add_epi16(mix, _mm256_set1_epi16(32)), 6);
        }
        // Unpacking works within 128-bit halves: entries 0-3 and 8-11 low, 4-7 and 12-15 high.
        const __m256i rgLow = _mm256_unpacklo_epi16(p[0], p[1]), rgHigh = _mm256_unpackhi_epi16(p[0], p[1]);
        // Blue is paired with zero in the alpha half, matching the pixel words that Load prepares.
        const __m256i bLow = _mm256_unpacklo_epi16(p[2], _mm256_setzero_si256());
        const __m256i bHigh = _mm256_unpackhi_epi16(p[2], _mm256_setzero_si256());
        alignas(32) uint32_t rg[1][16], ba[1][16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(rg[0]), _mm256_permute2x128_si256(rgLow, rgHigh, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(rg[0] + 8), _mm256_permute2x128_si256(rgLow, rgHigh, 0x31));
        _mm256_store_si256(reinterpret_cast<__m256i*>(ba[0]), _mm256_permute2x128_si256(bLow, bHigh, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(ba[0] + 8), _mm256_permute2x128_si256(bLow, bHigh, 0x31));
        // With a single subset the mask is not read and only errors[0] is written.
        const uint32_t whole[1] = {0xFFFF};
        uint32_t errors[3];
        WordIndices<1>(laid, whole, rg, ba, 16, indices, errors);
        return errors[0];
    }
};

TK_AVX2 uint32_t Mode6Opaque(const uint8_t rgba[64], uint8_t out[16]) { return mode6::Mode6Fit<Mode6Ops>(rgba, out); }

}  // namespace

// The table is filled by position, so the order here must follow the members of Bc7Kernels.
const Bc7Kernels kBc7Avx2Kernels = {&Mode6Opaque, &PartitionSpreads, &Places, &WeightSums, &NearestIndices};

}  // namespace bc
