// SSE4.1 kernels; compiled for SSE4.1 only inside these functions, called only where it runs.
#include <immintrin.h>

#include "encoder/bc7_kernel_tables.h"
#include "encoder/bc7_kernels.h"
#include "encoder/bc7_mode6.h"

namespace bc {
namespace {

// Works out, with SSE4.1 vectors, the heavy per-pixel steps of encoding sixteen-pixel BC7 blocks.
// Places projects pixels on their subset's axis for first indices, WeightSums turns indices into
// the sums a least-squares fit of the ends needs, and NearestIndices searches the palette between
// quantised ends and returns new indices with their errors. PartitionSpreads works earlier and
// apart from these, rating 64 partitions at once from summed moments rather than pixels. Mode6Ops
// supplies the same kinds of loop to the Mode6Fit template. Nothing is kept between calls; callers
// reach the functions through the table of pointers at the end.
#define TK_SSE41 __attribute__((target("sse4.1")))

// Lane masks of the pixels of a subset, four pixels a vector.
TK_SSE41 inline void LaneMasks(uint32_t mask, __m128i lanes[4]) {
    // Lane i tests bit i of the shifted mask, so lane i of vector q stands for pixel 4q + i. Mask
    // 0x0031 sets lane 0 of vector 0 and lanes 0 and 1 of vector 1: pixels 0, 4 and 5.
    const __m128i bits = _mm_setr_epi32(1, 2, 4, 8);
    for (int q = 0; q < 4; ++q) {
        const __m128i m = _mm_set1_epi32(static_cast<int>(mask >> (4 * q)));
        // The compare widens a single bit to a full lane of ones, which serves both as an AND mask
        // and as a blend selector. Mask bits above the nibble drop out in the AND.
        lanes[q] = _mm_cmpeq_epi32(_mm_and_si128(m, bits), bits);
    }
}

// Sums of the four 32-bit lanes of each of n vectors.
TK_SSE41 inline void ReduceLanes(const __m128i* v, int n, int32_t* out) {
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        // Two rounds of pairwise adds leave the total of v[k + j] in lane j, so four vectors
        // reduce together and land in order.
        const __m128i x = _mm_hadd_epi32(_mm_hadd_epi32(v[k], v[k + 1]), _mm_hadd_epi32(v[k + 2], v[k + 3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), x);
    }
    // Vectors left over go one at a time, so out needs room for exactly n values: with n = 9 two
    // groups of four are followed by one single.
    for (; k < n; ++k) {
        __m128i s = _mm_hadd_epi32(v[k], v[k]);
        s = _mm_hadd_epi32(s, s);
        out[k] = _mm_cvtsi128_si32(s);
    }
}

// Each pixel's nearest palette entry, each subset's palette as 32-bit words (red | green << 16,
// blue | alpha << 16); each subset's summed error.
template <int kSubsets>
TK_SSE41 inline void WordIndices(const Bc7Pixels& px, const uint32_t* masks, const uint32_t (*rgWords)[16],
                                 const uint32_t (*baWords)[16], int count, uint8_t indices[16], uint32_t errors[3]) {
    __m128i rg[4], ba[4], best[4], bestIndex[4], lanes[3][4];
    for (int q = 0; q < 4; ++q) {
        rg[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(px.rg) + q);
        ba[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(px.ba) + q);
        // The largest signed value, because the compare below is signed. With 8-bit channels an
        // error is at most 4 * 255 * 255 = 260100, so entry 0 always replaces it.
        best[q] = _mm_set1_epi32(0x7FFFFFFF);
        bestIndex[q] = _mm_setzero_si128();
    }
    // Starts at 1: subset 0 is the default that the others are blended over, so lanes[0] stays
    // unset and must not be read here.
    for (int s = 1; s < kSubsets; ++s) LaneMasks(masks[s], lanes[s]);
    for (int k = 0; k < count; ++k) {
        __m128i qrg[4], qba[4];
        for (int q = 0; q < 4; ++q) {
            qrg[q] = _mm_set1_epi32(static_cast<int>(rgWords[0][k]));
            qba[q] = _mm_set1_epi32(static_cast<int>(baWords[0][k]));
        }
        for (int s = 1; s < kSubsets; ++s) {
            const __m128i srg = _mm_set1_epi32(static_cast<int>(rgWords[s][k]));
            const __m128i sba = _mm_set1_epi32(static_cast<int>(baWords[s][k]));
            for (int q = 0; q < 4; ++q) {
                // Gives each pixel the k-th entry of its own subset's palette, so one pass over k
                // serves all subsets.
                qrg[q] = _mm_blendv_epi8(qrg[q], srg, lanes[s][q]);
                qba[q] = _mm_blendv_epi8(qba[q], sba, lanes[s][q]);
            }
        }
        const __m128i kv = _mm_set1_epi32(k);
        for (int q = 0; q < 4; ++q) {
            const __m128i drg = _mm_sub_epi16(rg[q], qrg[q]);
            const __m128i dba = _mm_sub_epi16(ba[q], qba[q]);
            // The 16-bit subtraction keeps the two channels of a word apart; the multiply-add then
            // squares both and sums them into one 32-bit lane, red with green and blue with alpha.
            const __m128i e = _mm_add_epi32(_mm_madd_epi16(drg, drg), _mm_madd_epi16(dba, dba));
            // Has to be taken before best is lowered on the next line. The strict comparison keeps
            // the earlier k on a tie, so the lower index wins.
            const __m128i better = _mm_cmpgt_epi32(best[q], e);
            best[q] = _mm_min_epi32(best[q], e);
            bestIndex[q] = _mm_blendv_epi8(bestIndex[q], kv, better);
        }
    }
    // The total over all sixteen pixels; the remaining elements start at zero. Taking the other
    // subsets' sums away below leaves subset 0's error, which holds as long as the masks don't
    // overlap.
    __m128i sums[4] = {_mm_add_epi32(_mm_add_epi32(best[0], best[1]), _mm_add_epi32(best[2], best[3]))};
    for (int s = 1; s < kSubsets; ++s) {
        sums[s] = _mm_setzero_si128();
        for (int q = 0; q < 4; ++q) sums[s] = _mm_add_epi32(sums[s], _mm_and_si128(best[q], lanes[s][q]));
        sums[0] = _mm_sub_epi32(sums[0], sums[s]);
    }
    int32_t out[4];
    // One subset needs a single vector reduced. Otherwise four go in, which takes the grouped path
    // even for two subsets, the spare vectors being zero.
    ReduceLanes(sums, kSubsets == 1 ? 1 : 4, out);
    for (int s = 0; s < kSubsets; ++s) errors[s] = static_cast<uint32_t>(out[s]);
    // Indices are at most 15, so neither narrowing saturates, and the packing order keeps pixels 0
    // to 15 in sequence.
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(bestIndex[0], bestIndex[1]),
                                            _mm_packs_epi32(bestIndex[2], bestIndex[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), packed);
}

// The format's weights of an index width in 16-bit lanes, entries 8h to 8h + 7 (past the last: 64).
TK_SSE41 inline __m128i WeightLanes(int indexBits, int h) {
    alignas(16) int16_t w[8];
    const uint8_t* weights = Bc7Weights(indexBits);
    // The bound keeps the read inside the weight table. A 2-bit index has weights at k = 0 to 3
    // and 64 at 4 to 7; those padded entries become copies of the second end and lie beyond the
    // count searched.
    for (int k = 0; k < 8; ++k) w[k] = 8 * h + k < 1 << indexBits ? weights[8 * h + k] : 64;
    return _mm_load_si128(reinterpret_cast<const __m128i*>(w));
}

// Builds each subset's palette from its two ends, eight entries at a time, then hands it to
// WordIndices. The subset count must be 1 to 3, and errors past that count are left untouched.
TK_SSE41 void NearestIndices(const Bc7Pixels& px, const Bc7Split& split, const uint8_t ends[3][2][4], int indexBits,
                             uint8_t indices[16], uint32_t errors[3]) {
    const int count = 1 << indexBits;
    // Only entries below 8 or 16 get written, according to the index width; the search stops at
    // count and so doesn't touch the rest.
    alignas(16) uint32_t rg[3][16], ba[3][16];
    for (int h = 0; h < 2 && 8 * h < count; ++h) {
        const __m128i w = WeightLanes(indexBits, h);
        const __m128i v = _mm_sub_epi16(_mm_set1_epi16(64), w);
        for (int s = 0; s < 3 && s < split.subsets; ++s) {
            __m128i p[4];
            for (int c = 0; c < 4; ++c) {
                const __m128i mix = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(ends[s][0][c])),
                                                  _mm_mullo_epi16(w, _mm_set1_epi16(ends[s][1][c])));
                // Rounds the mix to the nearest 64th part. Ends 10 and 200 at weight 21 give 43 *
                // 10 + 21 * 200 = 4630, plus 32 is 4662, and shifted by 6 is 72. The sum peaks at
                // 64 * 255 + 32 = 16352, well inside 16 bits.
                p[c] = _mm_srli_epi16(_mm_add_epi16(mix, _mm_set1_epi16(32)), 6);
            }
            __m128i* q = reinterpret_cast<__m128i*>(rg[s] + 8 * h);
            __m128i* b = reinterpret_cast<__m128i*>(ba[s] + 8 * h);
            // Interleaving puts red in the low half and green in the high half of each 32-bit
            // word, the layout of px.rg, so WordIndices can subtract the two directly.
            _mm_store_si128(q, _mm_unpacklo_epi16(p[0], p[1]));
            _mm_store_si128(q + 1, _mm_unpackhi_epi16(p[0], p[1]));
            _mm_store_si128(b, _mm_unpacklo_epi16(p[2], p[3]));
            _mm_store_si128(b + 1, _mm_unpackhi_epi16(p[2], p[3]));
        }
    }
    // Passing the subset count as a template argument makes the subset loops in the search
    // constant, and they vanish altogether for one subset.
    if (split.subsets == 1) {
        WordIndices<1>(px, split.masks, rg, ba, count, indices, errors);
    } else if (split.subsets == 2) {
        WordIndices<2>(px, split.masks, rg, ba, count, indices, errors);
    } else {
        WordIndices<3>(px, split.masks, rg, ba, count, indices, errors);
    }
}

// Four pixels' channels as floats (pixels 4q to 4q + 3).
TK_SSE41 inline void ChannelLanes(const Bc7Pixels& px, int q, __m128 ch[4]) {
    const __m128i rg = _mm_load_si128(reinterpret_cast<const __m128i*>(px.rg) + q);
    const __m128i ba = _mm_load_si128(reinterpret_cast<const __m128i*>(px.ba) + q);
    // The low channel is moved up and back down to shed its neighbour and extend its sign; the
    // high channel needs just the downward shift.
    ch[0] = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(rg, 16), 16));
    ch[1] = _mm_cvtepi32_ps(_mm_srai_epi32(rg, 16));
    ch[2] = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(ba, 16), 16));
    ch[3] = _mm_cvtepi32_ps(_mm_srai_epi32(ba, 16));
}

// Each lane's value of its subset.
TK_SSE41 inline __m128 PerSubset(const float* values, int subsets, const __m128i lanes[3][4], int q) {
    // Subset 0 is the starting value, so lanes[0] isn't consulted, and values past the subset
    // count aren't read.
    __m128 v = _mm_set1_ps(values[0]);
    for (int s = 1; s < 3 && s < subsets; ++s) {
        v = _mm_blendv_ps(v, _mm_set1_ps(values[s]), _mm_castsi128_ps(lanes[s][q]));
    }
    return v;
}

// Projects each pixel on its subset's axis, stretches each subset's range of places to weights 0
// to 64 and turns the weights into indices. Also returns the ends of the range in lo and hi, in
// units of the axis from the mean.
TK_SSE41 void Places(const Bc7Pixels& px, const Bc7Split& split, const float mean[3][4], const float axis[3][4],
                     int indexBits, uint8_t along[16], float lo[3], float hi[3]) {
    const int subsets = split.subsets;
    __m128i lanes[3][4];
    // Subset 0 needs its mask here too, since the minimum and maximum below are taken subset by
    // subset.
    for (int s = 0; s < 3 && s < subsets; ++s) LaneMasks(split.masks[s], lanes[s]);
    float means[4][3], axes[4][3];
    for (int s = 0; s < 3 && s < subsets; ++s) {
        // Turned round to channel first, because PerSubset picks among the subsets' values of one
        // channel.
        for (int c = 0; c < 4; ++c) means[c][s] = mean[s][c], axes[c][s] = axis[s][c];
    }
    __m128 t[4];
    for (int q = 0; q < 4; ++q) {
        __m128 ch[4];
        ChannelLanes(px, q, ch);
        t[q] = _mm_setzero_ps();
        for (int c = 0; c < 4; ++c) {
            const __m128 d = _mm_sub_ps(ch[c], PerSubset(means[c], subsets, lanes, q));
            t[q] = _mm_add_ps(t[q], _mm_mul_ps(d, PerSubset(axes[c], subsets, lanes, q)));
        }
    }
    float scale[3] = {};
    for (int s = 0; s < 3 && s < subsets; ++s) {
        // Pixels outside the subset are replaced by these same extremes, so they can't move the
        // result. A subset without pixels keeps lo above hi and gets scale 0.
        __m128 low = _mm_set1_ps(1e30f), high = _mm_set1_ps(-1e30f);
        for (int q = 0; q < 4; ++q) {
            const __m128 in = _mm_castsi128_ps(lanes[s][q]);
            low = _mm_min_ps(low, _mm_blendv_ps(_mm_set1_ps(1e30f), t[q], in));
            high = _mm_max_ps(high, _mm_blendv_ps(_mm_set1_ps(-1e30f), t[q], in));
        }
        // Folds the upper two lanes onto the lower two; the shuffle to lane 1 then finishes the
        // fold to one value.
        low = _mm_min_ps(low, _mm_movehl_ps(low, low));
        high = _mm_max_ps(high, _mm_movehl_ps(high, high));
        lo[s] = _mm_cvtss_f32(_mm_min_ss(low, _mm_shuffle_ps(low, low, 1)));
        hi[s] = _mm_cvtss_f32(_mm_max_ss(high, _mm_shuffle_ps(high, high, 1)));
        // Places from -10 to 30 give a scale of 1.6, so a pixel at 5 gets weight 15 * 1.6 = 24.
        // When all the places coincide, 0 avoids the division and sends the whole subset to index
        // 0.
        scale[s] = hi[s] > lo[s] ? 64.0f / (hi[s] - lo[s]) : 0.0f;
    }
    __m128i w[4];
    for (int q = 0; q < 4; ++q) {
        const __m128 d = _mm_sub_ps(t[q], PerSubset(lo, subsets, lanes, q));
        const __m128 x = _mm_mul_ps(d, PerSubset(scale, subsets, lanes, q));
        // The conversion rounds to nearest, ties to even in the default rounding mode; the clamp
        // then catches rounding that strays past either end.
        w[q] = _mm_min_epi32(_mm_max_epi32(_mm_cvtps_epi32(x), _mm_setzero_si128()), _mm_set1_epi32(64));
    }
    __m128i index[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i w16 = _mm_packs_epi32(w[2 * h], w[2 * h + 1]);
        index[h] = _mm_setzero_si128();
        for (int k = 0; k + 1 < 1 << indexBits; ++k) {
            const __m128i step = _mm_set1_epi16(kBc7WeightSteps.step[indexBits][k]);
            // A true compare is -1, so subtracting it counts the steps the weight exceeds. That
            // count is the index, found without a table lookup per pixel.
            index[h] = _mm_sub_epi16(index[h], _mm_cmpgt_epi16(w16, step));
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(along), _mm_packus_epi16(index[0], index[1]));
}

// Sums, subset by subset, the products of weights and pixels: with w the weight of a pixel's index
// and v = 64 - w, s00, s01 and s11 sum vv, vw and ww, while t0 and t1 sum v and w times each
// channel.
TK_SSE41 void WeightSums(const Bc7Pixels& px, const Bc7Split& split, const uint8_t indices[16], int indexBits,
                         Bc7WeightSums sums[3]) {
    // Sixteen bytes because the shuffle below looks up all sixteen pixels at once in one register;
    // entries past the index width stay zero.
    alignas(16) uint8_t table[16] = {};
    for (int k = 0; k < 1 << indexBits; ++k) table[k] = Bc7Weights(indexBits)[k];
    const __m128i w8 = _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(table)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices)));
    // Byte shifts take constants only.
    __m128i w[4] = {_mm_cvtepu8_epi32(w8), _mm_cvtepu8_epi32(_mm_srli_si128(w8, 4)),
                    _mm_cvtepu8_epi32(_mm_srli_si128(w8, 8)), _mm_cvtepu8_epi32(_mm_srli_si128(w8, 12))};
    __m128i v[4], rg[4], ba[4];
    for (int q = 0; q < 4; ++q) {
        v[q] = _mm_sub_epi32(_mm_set1_epi32(64), w[q]);
        rg[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(px.rg) + q);
        ba[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(px.ba) + q);
    }
    for (int s = 0; s < 3 && s < split.subsets; ++s) {
        __m128i lanes[4];
        LaneMasks(split.masks[s], lanes);
        // Eleven sums are needed; the twelfth stays zero so that ReduceLanes works in whole groups
        // of four.
        __m128i sum[12];
        for (int k = 0; k < 12; ++k) sum[k] = _mm_setzero_si128();
        for (int q = 0; q < 4; ++q) {
            // Each weight in the low half of its 32-bit lane multiplies red (blue), shifted up green (alpha).
            const __m128i ws = _mm_and_si128(w[q], lanes[q]), vs = _mm_and_si128(v[q], lanes[q]);
            const __m128i wh = _mm_slli_epi32(ws, 16), vh = _mm_slli_epi32(vs, 16);
            // The order is what the unpacking of out relies on: vv, vw, ww, then v times red,
            // green, blue, alpha, then w times the same. A pixel of weight 21 adds 43 * 43 = 1849,
            // 43 * 21 = 903 and 441 to the first three.
            const __m128i terms[11] = {_mm_madd_epi16(vs, vs),    _mm_madd_epi16(vs, ws),    _mm_madd_epi16(ws, ws),
                                       _mm_madd_epi16(rg[q], vs), _mm_madd_epi16(rg[q], vh), _mm_madd_epi16(ba[q], vs),
                                       _mm_madd_epi16(ba[q], vh), _mm_madd_epi16(rg[q], ws), _mm_madd_epi16(rg[q], wh),
                                       _mm_madd_epi16(ba[q], ws), _mm_madd_epi16(ba[q], wh)};
            // Pixels of other subsets had their weights masked to zero, so they add nothing to any
            // term.
            for (int k = 0; k < 11; ++k) sum[k] = _mm_add_epi32(sum[k], terms[k]);
        }
        int32_t out[12];
        ReduceLanes(sum, 12, out);
        sums[s].s00 = out[0], sums[s].s01 = out[1], sums[s].s11 = out[2];
        for (int c = 0; c < 4; ++c) sums[s].t0[c] = out[3 + c], sums[s].t1[c] = out[7 + c];
    }
}

// Four lanes' sixteen moments (AoS) stored into their place among the moments of every lane.
TK_SSE41 inline void StoreLanes(const __m128i sums[4][4], float (*m)[192], int lane) {
    // The transpose turns four partitions' runs of four moments into four rows of one moment each,
    // the form OffAxisLanes reads. The stores are aligned, so lane must be a multiple of 4.
    for (int part = 0; part < 4; ++part) {
        __m128 r0 = _mm_cvtepi32_ps(sums[0][part]), r1 = _mm_cvtepi32_ps(sums[1][part]);
        __m128 r2 = _mm_cvtepi32_ps(sums[2][part]), r3 = _mm_cvtepi32_ps(sums[3][part]);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_store_ps(&m[4 * part][lane], r0);
        _mm_store_ps(&m[4 * part + 1][lane], r1);
        _mm_store_ps(&m[4 * part + 2][lane], r2);
        _mm_store_ps(&m[4 * part + 3][lane], r3);
    }
}

template <int kChannels>
TK_SSE41 inline void OffAxisLanes(const float (*m)[192], const float* inv, int count, float* off, float* along) {
    // Estimates, four lanes at a time, how much of a subset's spread lies off its main axis. The
    // axis is a single power step, not a converged one, which is enough to compare partitions.
    // count must be a multiple of 4.
    const auto& at = kBc7MomentOf;
    for (int j = 0; j < count; j += 4) {
        const __m128 n = _mm_loadu_ps(inv + j);
        __m128 cov[4][4];
        for (int a = 0; a < kChannels; ++a) {
            for (int b = 0; b < kChannels; ++b) {
                const __m128 ma = _mm_load_ps(m[a] + j), mb = _mm_load_ps(m[b] + j);
                // The sum of products less the product of sums over the pixel count, so it isn't
                // divided by the count. Two pixels with reds 10 and 30 give 1000 - 40 * 40 / 2 =
                // 200.
                cov[a][b] = _mm_sub_ps(_mm_load_ps(m[at[a][b]] + j), _mm_mul_ps(_mm_mul_ps(ma, mb), n));
            }
        }
        __m128 trace = _mm_setzero_ps(), widestSpread = cov[0][0], v[4];
        // The axis is the covariance row of the channel that spreads most, which equals one power
        // step from that channel's unit vector. The blends below choose the row lane by lane, the
        // lower channel on ties.
        for (int c = 0; c < kChannels; ++c) v[c] = cov[0][c];
        for (int a = 0; a < kChannels; ++a) trace = _mm_add_ps(trace, cov[a][a]);
        for (int a = 1; a < kChannels; ++a) {
            const __m128 wider = _mm_cmpgt_ps(cov[a][a], widestSpread);
            widestSpread = _mm_blendv_ps(widestSpread, cov[a][a], wider);
            for (int c = 0; c < kChannels; ++c) v[c] = _mm_blendv_ps(v[c], cov[a][c], wider);
        }
        __m128 vv = _mm_setzero_ps(), vcv = _mm_setzero_ps();
        for (int a = 0; a < kChannels; ++a) {
            __m128 cv = _mm_setzero_ps();
            for (int b = 0; b < kChannels; ++b) cv = _mm_add_ps(cv, _mm_mul_ps(cov[a][b], v[b]));
            vv = _mm_add_ps(vv, _mm_mul_ps(v[a], v[a]));
            vcv = _mm_add_ps(vcv, _mm_mul_ps(v[a], cv));
        }
        const __m128 line = _mm_cmpgt_ps(vv, _mm_setzero_ps());
        // vcv / vv is the spread along v, so trace less that is what lies off it. A lane without
        // spread has vv = 0 and divides by 1 instead, avoiding a NaN.
        const __m128 rest = _mm_sub_ps(trace, _mm_div_ps(vcv, _mm_blendv_ps(_mm_set1_ps(1.0f), vv, line)));
        // Clears lanes without an axis and lifts small negatives from float rounding to 0. The
        // part along the axis is then taken as trace less this, so the two parts add up to the
        // spread.
        const __m128 o = _mm_and_ps(rest, _mm_and_ps(line, _mm_cmpgt_ps(rest, _mm_setzero_ps())));
        _mm_storeu_ps(off + j, o);
        _mm_storeu_ps(along + j, _mm_sub_ps(trace, o));
    }
}

// Four of the moments stored for row r under the 4-bit pixel pattern n, starting at moment 4 *
// part. The load is aligned, which holds only while a row of moments fills whole vectors.
TK_SSE41 inline __m128i MomentRow(const int32_t rows[4][16][kBc7Moments], int r, int n, int part) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(rows[r][n]) + part);
}

// Rates all 64 partitions for two subsets and, if threeToo, for three. Results go to row subsets -
// 2 of off and along, so row 1 stays untouched without threeToo.
TK_SSE41 void PartitionSpreads(const int32_t (*moments)[kBc7Moments], int channels, bool threeToo, float off[2][64],
                               float along[2][64]) {
    alignas(16) int32_t rows[4][16][kBc7Moments];
    Bc7MomentRows(moments, rows);
    __m128i total[4];
    for (int part = 0; part < 4; ++part) {
        // Pattern 15 takes in a whole row of pixels, so the four rows together give the block's
        // moments, the same for every partition.
        total[part] = _mm_add_epi32(_mm_add_epi32(MomentRow(rows, 0, 15, part), MomentRow(rows, 1, 15, part)),
                                    _mm_add_epi32(MomentRow(rows, 2, 15, part), MomentRow(rows, 3, 15, part)));
    }
    for (int subsets = 2; subsets <= (threeToo ? 3 : 2); ++subsets) {
        // Lane s * 64 + p holds subset s of partition p, and the inverse counts passed to
        // OffAxisLanes must follow the same order.
        alignas(16) float m[kBc7Moments][192];
        for (int p = 0; p < 64; p += 4) {
            __m128i rest[4][4], sums[4][4];
            for (int l = 0; l < 4; ++l) {
                for (int part = 0; part < 4; ++part) rest[l][part] = total[part];
            }
            // Subsets from 1 up are added from four row lookups each; subset 0 is whatever remains
            // of the total. The moments are integers here, so the subtraction loses nothing.
            for (int s = 1; s < subsets; ++s) {
                const auto& nibble = kBc7PartitionRows.nibble[subsets][s];
                for (int l = 0; l < 4; ++l) {
                    for (int part = 0; part < 4; ++part) {
                        const __m128i a = _mm_add_epi32(MomentRow(rows, 0, nibble[0][p + l], part),
                                                        MomentRow(rows, 1, nibble[1][p + l], part));
                        const __m128i b = _mm_add_epi32(MomentRow(rows, 2, nibble[2][p + l], part),
                                                        MomentRow(rows, 3, nibble[3][p + l], part));
                        sums[l][part] = _mm_add_epi32(a, b);
                        rest[l][part] = _mm_sub_epi32(rest[l][part], sums[l][part]);
                    }
                }
                StoreLanes(sums, m, s * 64 + p);
            }
            StoreLanes(rest, m, p);
        }
        float laneOff[192], laneAlong[192];
        // 15 selects all four channels; any other value is measured on the first three.
        if (channels == 15) {
            OffAxisLanes<4>(m, kBc7PartitionRows.inverse[subsets], 64 * subsets, laneOff, laneAlong);
        } else {
            OffAxisLanes<3>(m, kBc7PartitionRows.inverse[subsets], 64 * subsets, laneOff, laneAlong);
        }
        // Adds up the subsets' spreads to give one off-axis and one along-axis figure for each
        // partition.
        for (int p = 0; p < 64; p += 4) {
            __m128 o = _mm_loadu_ps(laneOff + p), a = _mm_loadu_ps(laneAlong + p);
            for (int s = 1; s < subsets; ++s) {
                o = _mm_add_ps(o, _mm_loadu_ps(laneOff + s * 64 + p));
                a = _mm_add_ps(a, _mm_loadu_ps(laneAlong + s * 64 + p));
            }
            _mm_storeu_ps(off[subsets - 2] + p, o);
            _mm_storeu_ps(along[subsets - 2] + p, a);
        }
    }
}

// The SSE4.1 loops that Mode6Fit is instantiated with. They have to give the same results as the
// other paths, down to the order of the float additions, or the encoded bytes would differ between
// machines.
struct Mode6Ops {
    TK_SSE41 static void Load(const uint8_t rgba[64], mode6::Pixels* px) {
        constexpr char z = -128;  // a zero byte
        // A shuffle index with its top bit set writes zero, so these masks pick channel bytes and
        // widen them to 16 bits in one step.
        const __m128i rgMask = _mm_setr_epi8(0, z, 1, z, 4, z, 5, z, 8, z, 9, z, 12, z, 13, z);
        // Leaves out the alpha bytes 3, 7, 11 and 15. The alpha of 0 matches the one Nearest puts
        // in its palette, so alpha adds no error.
        const __m128i baMask = _mm_setr_epi8(2, z, z, z, 6, z, z, z, 10, z, z, z, 14, z, z, z);
        const __m128i rMask = _mm_setr_epi8(0, z, 4, z, 8, z, 12, z, z, z, z, z, z, z, z, z);
        const __m128i gMask = _mm_setr_epi8(1, z, 5, z, 9, z, 13, z, z, z, z, z, z, z, z, z);
        const __m128i bMask = _mm_setr_epi8(2, z, 6, z, 10, z, 14, z, z, z, z, z, z, z, z, z);
        for (int j = 0; j < 4; ++j) {
            const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba) + j);
            _mm_store_si128(reinterpret_cast<__m128i*>(px->laid.rg) + j, _mm_shuffle_epi8(q, rgMask));
            _mm_store_si128(reinterpret_cast<__m128i*>(px->laid.ba) + j, _mm_shuffle_epi8(q, baMask));
            // Stores eight bytes, the four 16-bit values of one channel, which is why the planes
            // advance by 4 for each 16 bytes of input.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(px->r + 4 * j), _mm_shuffle_epi8(q, rMask));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(px->g + 4 * j), _mm_shuffle_epi8(q, gMask));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(px->b + 4 * j), _mm_shuffle_epi8(q, bMask));
        }
    }
    TK_SSE41 static void Moments(const mode6::Pixels& px, int32_t m[9]) {
        // Multiplying by one and adding pairs turns 16-bit values into 32-bit sums, so the plain
        // sums take the same route as the products.
        const __m128i one = _mm_set1_epi16(1);
        __m128i v[9];
        for (int half = 0; half < 2; ++half) {
            const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(px.r + 8 * half));
            const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(px.g + 8 * half));
            const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(px.b + 8 * half));
            const __m128i q[9] = {_mm_madd_epi16(r, one), _mm_madd_epi16(g, one), _mm_madd_epi16(b, one),
                                  _mm_madd_epi16(r, r),   _mm_madd_epi16(r, g),   _mm_madd_epi16(r, b),
                                  _mm_madd_epi16(g, g),   _mm_madd_epi16(g, b),   _mm_madd_epi16(b, b)};
            // The first half assigns rather than adds, since v starts uninitialised.
            for (int k = 0; k < 9; ++k) v[k] = half ? _mm_add_epi32(v[k], q[k]) : q[k];
        }
        ReduceLanes(v, 9, m);
    }
    TK_SSE41 static void Project(const mode6::Pixels& px, const float mean[3], const float axis[3], float t[16]) {
        const int16_t* planes[3] = {px.r, px.g, px.b};
        for (int quarter = 0; quarter < 4; ++quarter) {
            __m128 c[3];
            for (int k = 0; k < 3; ++k) {
                const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(planes[k] + 4 * quarter));
                c[k] = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(_mm_cvtepi16_epi32(q)), _mm_set1_ps(mean[k])),
                                  _mm_set1_ps(axis[k]));
            }
            // The grouping (c0 + c1) + c2 is part of the contract: float addition depends on
            // order, and another grouping could change the last bits and then an index.
            _mm_store_ps(t + 4 * quarter, _mm_add_ps(_mm_add_ps(c[0], c[1]), c[2]));
        }
    }
    TK_SSE41 static void Along(const float t[16], float tlo, float scale, uint8_t along[16]) {
        __m128i w[4];
        for (int quarter = 0; quarter < 4; ++quarter) {
            const __m128 x = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(t + 4 * quarter), _mm_set1_ps(tlo)), _mm_set1_ps(scale));
            // Matches the scalar Along: rounded to even, then held to 0-64.
            w[quarter] = _mm_min_epi32(_mm_max_epi32(_mm_cvtps_epi32(x), _mm_setzero_si128()), _mm_set1_epi32(64));
        }
        __m128i index[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i w16 = _mm_packs_epi32(w[2 * half], w[2 * half + 1]);
            index[half] = _mm_setzero_si128();
            // Weight 24 exceeds 2, 6, 11, 15, 19 and 23, so its index is 6. StepsMatch proves at
            // compile time that this count agrees with the nearest-index table for all weights 0
            // to 64.
            for (int16_t step : mode6::kIndexSteps) index[half] = _mm_sub_epi16(index[half], _mm_cmpgt_epi16(w16, _mm_set1_epi16(step)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(along), _mm_packus_epi16(index[0], index[1]));
    }
    TK_SSE41 static void WeightSums(const mode6::Pixels& px, const uint8_t indices[16], mode6::Sums* s) {
        // The 4-bit weights fill one register exactly, so a single shuffle maps sixteen indices to
        // weights.
        const __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBc7Weights4));
        const __m128i w8 = _mm_shuffle_epi8(table, _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices)));
        __m128i q[9];
        for (int half = 0; half < 2; ++half) {
            const __m128i w = _mm_cvtepu8_epi16(half ? _mm_srli_si128(w8, 8) : w8);
            // Unlike the general WeightSums, this works on channel planes with eight 16-bit
            // weights a vector, so the multiply-add also sums neighbouring pixels.
            const __m128i v = _mm_sub_epi16(_mm_set1_epi16(64), w);
            const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(px.r + 8 * half));
            const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(px.g + 8 * half));
            const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(px.b + 8 * half));
            const __m128i p[9] = {_mm_madd_epi16(v, r), _mm_madd_epi16(v, g), _mm_madd_epi16(v, b),
                                  _mm_madd_epi16(w, r), _mm_madd_epi16(w, g), _mm_madd_epi16(w, b),
                                  _mm_madd_epi16(v, v), _mm_madd_epi16(v, w), _mm_madd_epi16(w, w)};
            for (int k = 0; k < 9; ++k) q[k] = half ? _mm_add_epi32(q[k], p[k]) : p[k];
        }
        int32_t out[9];
        ReduceLanes(q, 9, out);
        // Follows the order of p above: v times red, green, blue, then w times the same, then vv,
        // vw and ww.
        for (int c = 0; c < 3; ++c) s->t0[c] = out[c], s->t1[c] = out[3 + c];
        s->s00 = out[6], s->s01 = out[7], s->s11 = out[8];
    }
    // The palette is built in registers, eight weights at a time.
    TK_SSE41 static uint32_t Nearest(const Bc7Pixels& laid, const int16_t ends[2][3], uint8_t indices[16]) {
        alignas(16) uint32_t rg[1][16], ba[1][16];
        for (int half = 0; half < 2; ++half) {
            // These must equal kBc7Weights4, which WeightSums uses; otherwise the refits would be
            // solved for a different palette from the one searched here.
            const __m128i w = half ? _mm_setr_epi16(34, 38, 43, 47, 51, 55, 60, 64) : _mm_setr_epi16(0, 4, 9, 13, 17, 21, 26, 30);
            const __m128i v = _mm_sub_epi16(_mm_set1_epi16(64), w);
            __m128i p[3];
            for (int c = 0; c < 3; ++c) {
                const __m128i mix = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(ends[0][c])),
                                                  _mm_mullo_epi16(w, _mm_set1_epi16(ends[1][c])));
                p[c] = _mm_srli_epi16(_mm_add_epi16(mix, _mm_set1_epi16(32)), 6);
            }
            __m128i* q = reinterpret_cast<__m128i*>(rg[0] + 8 * half);
            __m128i* b = reinterpret_cast<__m128i*>(ba[0] + 8 * half);
            _mm_store_si128(q, _mm_unpacklo_epi16(p[0], p[1]));
            _mm_store_si128(q + 1, _mm_unpackhi_epi16(p[0], p[1]));
            // Blue is paired with a zero alpha to match laid.ba, so the error returned covers red,
            // green and blue.
            _mm_store_si128(b, _mm_unpacklo_epi16(p[2], _mm_setzero_si128()));
            _mm_store_si128(b + 1, _mm_unpackhi_epi16(p[2], _mm_setzero_si128()));
        }
        const uint32_t whole[1] = {0xFFFF};
        uint32_t errors[3];
        WordIndices<1>(laid, whole, rg, ba, 16, indices, errors);
        return errors[0];
    }
};

// Gives the instantiated template a plain function for the kernel table. The input alpha is
// dropped on loading and the block always decodes as opaque, so it suits only blocks whose alpha
// is 255 throughout.
TK_SSE41 uint32_t Mode6Opaque(const uint8_t rgba[64], uint8_t out[16]) { return mode6::Mode6Fit<Mode6Ops>(rgba, out); }

}  // namespace

// The entries are positional and must stay in the order of the fields of Bc7Kernels. The functions
// themselves are local to this file, so this table is the way in.
const Bc7Kernels kBc7Sse41Kernels = {&Mode6Opaque, &PartitionSpreads, &Places, &WeightSums, &NearestIndices};

}  // namespace bc
