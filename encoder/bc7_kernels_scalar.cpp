/*
 * Plain-loop versions of the block-fitting kernels, together with the function that picks a kernel
 * table for a SIMD path. The kernels rate partitions by how far their pixels stray from a line,
 * place pixels along a line as indices, gather weight sums for refitting the ends, and find the
 * nearest palette entries with their errors. Mode 6 runs the shared fit template over a struct of
 * small steps, whose nearest search reuses the general one. Results go to the caller's arrays and
 * no state is kept between calls. Tie-breaking, rounding and order of addition follow the AVX2
 * kernels, so a change to one side needs the same change on the other.
 */
#include <algorithm>
#include <cmath>

#include "encoder/bc7_kernel_tables.h"
#include "encoder/bc7_kernels.h"
#include "encoder/bc7_mode6.h"

namespace bc {
namespace {

// The subsets' spreads off and along their lines from their moments (m[k][j]: moment k of lane
// j), lane by lane; the loop vectorises (given leave to ignore floating-point traps, which changes
// no result).
#if defined(__clang__)
#define TK_NO_TRAPPING_MATH  // clang has no per-function optimize attribute; the loop stays scalar there
#else
#define TK_NO_TRAPPING_MATH __attribute__((optimize("no-trapping-math")))
#endif
// The covariance row of the widest channel serves as the line's direction. The spread along it,
// vcv / vv, is taken from the trace, and what remains is the spread off the line.
template <int kChannels>
TK_NO_TRAPPING_MATH void OffAxisLanes(const float (*m)[192], const float* inv, int count, float* off, float* along) {
    const auto& at = kBc7MomentOf;
    for (int j = 0; j < count; ++j) {
        float cov[4][4];
        for (int a = 0; a < kChannels; ++a) {
            for (int b = 0; b < kChannels; ++b) cov[a][b] = m[at[a][b]][j] - m[a][j] * m[b][j] * inv[j];
        }
        float trace = 0, widestSpread = cov[0][0];
        float v[4];
        for (int c = 0; c < kChannels; ++c) v[c] = cov[0][c];
        for (int a = 0; a < kChannels; ++a) trace += cov[a][a];
        for (int a = 1; a < kChannels; ++a) {
            // Selections instead of branches keep the loop body uniform across lanes. The strict
            // comparison keeps the first of equally wide channels.
            const bool wider = cov[a][a] > widestSpread;
            widestSpread = wider ? cov[a][a] : widestSpread;
            for (int c = 0; c < kChannels; ++c) v[c] = wider ? cov[a][c] : v[c];
        }
        float vv = 0, vcv = 0;
        for (int a = 0; a < kChannels; ++a) {
            float cv = 0;
            for (int b = 0; b < kChannels; ++b) cv += cov[a][b] * v[b];
            vv += v[a] * v[a], vcv += v[a] * cv;
        }
        // When the row is all zero there is no direction: the division is by 1 and the off-line
        // spread is reported as 0.
        const bool line = vv > 0;
        const float rest = trace - vcv / (line ? vv : 1.0f);
        // A single & evaluates both tests without a branch. A rest pushed below zero by rounding
        // also becomes 0.
        const float o = (line & (rest > 0.0f)) ? rest : 0.0f;
        off[j] = o;
        along[j] = trace - o;
    }
}

void PartitionSpreads(const int32_t (*moments)[kBc7Moments], int channels, bool threeToo, float off[2][64],
                      float along[2][64]) {
    int32_t rows[4][16][kBc7Moments];
    Bc7MomentRows(moments, rows);
    // Three-channel input needs fewer moments. Rows of m outside the first used entries of
    // kBc7MomentOrder stay unset, so that list has to cover every moment OffAxisLanes reads for
    // the channel count.
    const int used = kBc7MomentsUsed[channels == 15];
    for (int subsets = 2; subsets <= (threeToo ? 3 : 2); ++subsets) {
        alignas(32) float m[kBc7Moments][192];
        for (int p = 0; p < 64; ++p) {
            int32_t rest[kBc7Moments];
            for (int k = 0; k < kBc7Moments; ++k) {
                // Entry 15 of a row covers all four of its pixels, so this is the whole block.
                // Subtracting the other subsets leaves subset 0.
                rest[k] = rows[0][15][k] + rows[1][15][k] + rows[2][15][k] + rows[3][15][k];
            }
            for (int s = 1; s < subsets; ++s) {
                const auto& nibble = kBc7PartitionRows.nibble[subsets][s];
                for (int u = 0; u < used; ++u) {
                    const int k = kBc7MomentOrder[u];
                    const int32_t sum = rows[0][nibble[0][p]][k] + rows[1][nibble[1][p]][k] +
                                        rows[2][nibble[2][p]][k] + rows[3][nibble[3][p]][k];
                    // Subset s of partition p lives in lane s * 64 + p, so that all lanes can be
                    // processed in one run.
                    m[k][s * 64 + p] = static_cast<float>(sum);
                    rest[k] -= sum;
                }
            }
            for (int u = 0; u < used; ++u) m[kBc7MomentOrder[u]][p] = static_cast<float>(rest[kBc7MomentOrder[u]]);
        }
        float laneOff[192], laneAlong[192];
        if (channels == 15) {
            OffAxisLanes<4>(m, kBc7PartitionRows.inverse[subsets], 64 * subsets, laneOff, laneAlong);
        } else {
            OffAxisLanes<3>(m, kBc7PartitionRows.inverse[subsets], 64 * subsets, laneOff, laneAlong);
        }
        for (int p = 0; p < 64; ++p) {
            float o = laneOff[p], a = laneAlong[p];
            for (int s = 1; s < subsets; ++s) o += laneOff[s * 64 + p], a += laneAlong[s * 64 + p];
            off[subsets - 2][p] = o, along[subsets - 2][p] = a;
        }
    }
}

// Channels 0 and 1 are interleaved in rg, 2 and 3 in ba: channel 2 of pixel 5 is ba[10] and
// channel 3 is ba[11].
int Channel(const Bc7Pixels& px, int i, int c) { return c < 2 ? px.rg[2 * i + c] : px.ba[2 * i + c - 2]; }

void Places(const Bc7Pixels& px, const Bc7Split& split, const float mean[3][4], const float axis[3][4], int indexBits,
            uint8_t along[16], float lo[3], float hi[3]) {
    float t[16];
    for (int i = 0; i < 16; ++i) {
        const int s = Bc7SubsetOf(split, i);
        t[i] = 0;
        for (int c = 0; c < 4; ++c) t[i] += (static_cast<float>(Channel(px, i, c)) - mean[s][c]) * axis[s][c];
    }
    float scale[3];
    for (int s = 0; s < split.subsets; ++s) {
        // The bounds start crossed, so the first pixel replaces both. If they are still crossed or
        // equal, the scale below becomes 0 and no division by zero occurs.
        lo[s] = 1e30f, hi[s] = -1e30f;
        for (int i = 0; i < 16; ++i) {
            if (split.masks[s] >> i & 1) lo[s] = std::min(lo[s], t[i]), hi[s] = std::max(hi[s], t[i]);
        }
        scale[s] = hi[s] > lo[s] ? 64.0f / (hi[s] - lo[s]) : 0.0f;
    }
    const int16_t* steps = kBc7WeightSteps.step[indexBits];
    for (int i = 0; i < 16; ++i) {
        const int s = Bc7SubsetOf(split, i);
        // lrint rounds by the current mode, like the vector conversion, where a plain cast would
        // truncate. With lo = -10, hi = 30 and t = 0 the weight is 10 * 1.6 = 16.
        const int w = std::clamp(static_cast<int>(std::lrint((t[i] - lo[s]) * scale[s])), 0, 64);
        int index = 0;
        // The index is the number of steps that the weight exceeds; a weight equal to a step stays
        // below it.
        for (int k = 0; k + 1 < 1 << indexBits; ++k) index += w > steps[k];
        along[i] = static_cast<uint8_t>(index);
    }
}

void WeightSums(const Bc7Pixels& px, const Bc7Split& split, const uint8_t indices[16], int indexBits,
                Bc7WeightSums sums[3]) {
    const uint8_t* weights = Bc7Weights(indexBits);
    // Only the subsets in use are cleared and filled; later elements of sums keep what they held.
    for (int s = 0; s < split.subsets; ++s) sums[s] = {};
    for (int i = 0; i < 16; ++i) {
        Bc7WeightSums& p = sums[Bc7SubsetOf(split, i)];
        // Weight 21 gives v = 43, so the pixel adds 1849 to s00, 903 to s01 and 441 to s11.
        const int w = weights[indices[i]], v = 64 - w;
        p.s00 += v * v, p.s01 += v * w, p.s11 += w * w;
        for (int c = 0; c < 4; ++c) p.t0[c] += v * Channel(px, i, c), p.t1[c] += w * Channel(px, i, c);
    }
}

// Expands each subset's palette first, then compares every pixel with the entries of its own
// subset only. Errors are summed over the subset's pixels, and elements of errors past
// split.subsets are not written.
void NearestIndices(const Bc7Pixels& px, const Bc7Split& split, const uint8_t ends[3][2][4], int indexBits,
                    uint8_t indices[16], uint32_t errors[3]) {
    const uint8_t* weights = Bc7Weights(indexBits);
    const int count = 1 << indexBits;
    int palette[3][16][4];
    for (int s = 0; s < split.subsets; ++s) {
        errors[s] = 0;
        for (int k = 0; k < count; ++k) {
            for (int c = 0; c < 4; ++c) palette[s][k][c] = Bc7Interpolate(ends[s][0][c], ends[s][1][c], weights[k]);
        }
    }
    for (int i = 0; i < 16; ++i) {
        const int s = Bc7SubsetOf(split, i);
        int best = 0x7FFFFFFF, bestIndex = 0;
        for (int k = 0; k < count; ++k) {
            int e = 0;
            for (int c = 0; c < 4; ++c) {
                const int d = Channel(px, i, c) - palette[s][k][c];
                e += d * d;
            }
            // Strictly less, so the lowest index wins a tie, as in the vector search.
            if (e < best) best = e, bestIndex = k;
        }
        indices[i] = static_cast<uint8_t>(bestIndex);
        errors[s] += static_cast<uint32_t>(best);
    }
}

struct Mode6Ops {
    static void Load(const uint8_t rgba[64], mode6::Pixels* px) { mode6::Load(rgba, px); }
    static void Moments(const mode6::Pixels& px, int32_t m[9]) {
        std::memset(m, 0, 9 * sizeof m[0]);
        for (int i = 0; i < 16; ++i) {
            const int r = px.r[i], g = px.g[i], b = px.b[i];
            m[0] += r, m[1] += g, m[2] += b;
            m[3] += r * r, m[4] += r * g, m[5] += r * b, m[6] += g * g, m[7] += g * b, m[8] += b * b;
        }
    }
    static void Project(const mode6::Pixels& px, const float mean[3], const float axis[3], float t[16]) {
        for (int i = 0; i < 16; ++i) {
            // The parentheses fix the order of addition to that of the vector version, red and
            // green before blue.
            t[i] = ((static_cast<float>(px.r[i]) - mean[0]) * axis[0] + (static_cast<float>(px.g[i]) - mean[1]) * axis[1]) +
                   (static_cast<float>(px.b[i]) - mean[2]) * axis[2];
        }
    }
    static void Along(const float t[16], float tlo, float scale, uint8_t along[16]) { mode6::Along(t, tlo, scale, along); }
    static void WeightSums(const mode6::Pixels& px, const uint8_t indices[16], mode6::Sums* s) {
        *s = {};
        for (int i = 0; i < 16; ++i) {
            const int w = kBc7Weights4[indices[i]], v = 64 - w;
            s->s00 += v * v, s->s01 += v * w, s->s11 += w * w;
            const int c[3] = {px.r[i], px.g[i], px.b[i]};
            for (int k = 0; k < 3; ++k) s->t0[k] += v * c[k], s->t1[k] += w * c[k];
        }
    }
    static uint32_t Nearest(const Bc7Pixels& laid, const int16_t ends[2][3], uint8_t indices[16]) {
        // One subset holding all sixteen pixels, which lets the general search serve mode 6 with
        // 4-bit indices.
        const Bc7Split whole = {{0xFFFF, 0, 0}, 1};
        // Alpha stays zero in both ends, since ends carries only three channels.
        uint8_t e[3][2][4] = {};
        for (int n = 0; n < 2; ++n) {
            // The cast keeps only the low byte, so the ends must already lie in 0 to 255.
            for (int c = 0; c < 3; ++c) e[0][n][c] = static_cast<uint8_t>(ends[n][c]);
        }
        uint32_t errors[3];
        NearestIndices(laid, whole, e, 4, indices, errors);
        return errors[0];
    }
};

uint32_t Mode6Opaque(const uint8_t rgba[64], uint8_t out[16]) { return mode6::Mode6Fit<Mode6Ops>(rgba, out); }

}  // namespace

// Filled by position, so the order must follow the members of Bc7Kernels.
const Bc7Kernels kBc7ScalarKernels = {&Mode6Opaque, &PartitionSpreads, &Places, &WeightSums, &NearestIndices};

// Trusts the path it is given and does not query the processor, so the caller must pass one that
// the machine can run.
const Bc7Kernels& Bc7KernelsFor(dxt::SimdPath path) {
    switch (path) {
        // AVX-512 has no table of its own here and shares the AVX2 kernels.
        case dxt::SimdPath::kAvx512:
        case dxt::SimdPath::kAvx2:
            return kBc7Avx2Kernels;
        case dxt::SimdPath::kSse41:
            return kBc7Sse41Kernels;
        case dxt::SimdPath::kScalar:
            break;
    }
    // Reached for the scalar path and for a value that matches no case, so a valid table is
    // returned either way.
    return kBc7ScalarKernels;
}

}  // namespace bc
