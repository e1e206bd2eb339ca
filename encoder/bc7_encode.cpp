// BC7 block encoder. The subsets of a partition are fitted together, each under its own line,
// through the kernels' sixteen-pixel loops (bc7_kernels.h). Each subset's endpoints start at the
// least-squares ends for its pixels' places along their principal axis, quantised to the mode's
// grid (channel by channel under the indices, p-bits as they round best); in the high setting a
// fit within reach of the best so far also tries the ends of that spread and is refined by
// least-squares solves for the indices found, under every p-bit choice, and the winner's end codes
// are nudged a step either way where that lowers its error. The partitioned modes fit only the
// partitions of least estimated error, in the order of those estimates, none whose spread off the
// subsets' lines already exceeds the best fit nor whose estimate is far above it. A block of one
// colour takes an exact mode-5 table entry; opaque blocks keep p-bits that decode alpha 255. Errors
// are squared RGBA differences, equal weights. The low setting fits opaque blocks of more than one
// colour with the kernels' own mode-6 fit (bc7_mode6.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "encoder/bc7_bits.h"
#include "encoder/bc7_kernel_tables.h"
#include "encoder/bc7_tables.h"
#include "encoder/bc_blocks.h"

namespace bc {
namespace {

// Nearest code of `bits` bits (p-bit p below it, or none) to each 8-bit value.
struct QuantTables {
    uint8_t code[9][3][256];  // [bits][p + 1][value]
    QuantTables() {
        for (int bits = 4; bits <= 8; ++bits) {
            for (int p = -1; p <= (bits < 8 ? 1 : -1); ++p) {
                for (int v = 0; v < 256; ++v) {
                    int best = 0, bestError = 1 << 30;
                    for (int c = 0; c < (1 << bits); ++c) {
                        const int e = std::abs(Bc7Unquantise(c, bits, p) - v);
                        if (e < bestError) bestError = e, best = c;
                    }
                    code[bits][p + 1][v] = static_cast<uint8_t>(best);
                }
            }
        }
    }
};

const QuantTables& Quant() {
    static const QuantTables tables;
    return tables;
}

// For each 8-bit value, 7-bit ends (unquantised without p-bit) whose mix at weight 21 is that value.
struct OneColourTable {
    uint8_t ends[256][2] = {};
    OneColourTable() {
        bool found[256] = {};
        for (int a = 0; a < 128; ++a) {
            for (int b = 0; b < 128; ++b) {
                const int v = Bc7Interpolate(Bc7Unquantise(a, 7, -1), Bc7Unquantise(b, 7, -1), kBc7Weights2[1]);
                if (found[v]) continue;
                found[v] = true;
                ends[v][0] = static_cast<uint8_t>(a), ends[v][1] = static_cast<uint8_t>(b);
            }
        }
    }
};

const OneColourTable& OneColour5() {
    static const OneColourTable table;
    return table;
}

// The low setting refines only fits whose error is above this (about 2 per pixel and channel).
constexpr uint32_t kLowPassFrom = 96;

// Least-squares passes of the low setting after the first fit.
constexpr int kLowPasses = 1;

// The high setting refines only fits whose first error is within 30 % of the error they must come
// below: the refits seldom gain more, so the others would lose anyway.
constexpr uint64_t kReachNumerator = 13, kReachDenominator = 10;

// Channels a fit covers and the grid it quantises them to.
struct FitShape {
    int channels;    // bit c: channel c
    int colourBits;  // bits of channels 0-2
    int alphaBits;   // bits of channel 3
    int pbitKind;    // 0 none, 1 one per endpoint, 2 one per subset
    int indexBits;
    bool opaque = false;  // alpha 255 throughout: p-bits 1, so that alpha decodes as 255
    bool searchStarts = false;  // every p-bit choice from the starting ends too (else when refining)
};

// Always written whole before it is read (left unset, so that the tries of a round cost nothing
// to make).
struct Ends {
    int code[2][4];
    int pbit[2];
    int value[2][4];  // widened to 8 bits
};

struct SubsetFit {
    Ends ends;
    uint8_t indices[16] = {};
    uint32_t error = ~0u;
};

// Pixels of a 16-bit mask (without the library call that popcount is on the baseline target).
inline int PixelCount(uint32_t mask) {
    mask &= 0xFFFF;
    mask = mask - ((mask >> 1) & 0x5555);
    mask = (mask & 0x3333) + ((mask >> 2) & 0x3333);
    mask = (mask + (mask >> 4)) & 0x0F0F;
    return static_cast<int>((mask + (mask >> 8)) & 0x1F);
}

constexpr int kMoments = kBc7Moments;

inline void AddMoments(const int p[4], int32_t m[kMoments]) {
    int k = 4;
    for (int a = 0; a < 4; ++a) {
        m[a] += p[a];
        for (int b = a; b < 4; ++b) m[k++] += p[a] * p[b];
    }
}

// A set of pixels' mean, principal axis (unit length, or zero for one colour) and the part of
// its spread that lies off that axis.
struct Line {
    float mean[4];
    float axis[4];
    float spread;   // summed squared distance from the mean along every channel
    float offAxis;  // summed squared distance from the line
};

// Sums of kChannels products, paired for short chains.
template <int kChannels>
inline float Dot(const float* x, const float* y) {
    if constexpr (kChannels == 1) return x[0] * y[0];
    if constexpr (kChannels == 2) return x[0] * y[0] + x[1] * y[1];
    if constexpr (kChannels == 3) return (x[0] * y[0] + x[1] * y[1]) + x[2] * y[2];
    return (x[0] * y[0] + x[1] * y[1]) + (x[2] * y[2] + x[3] * y[3]);
}

// The square of a symmetric matrix (rows serve as columns).
template <int kChannels>
inline void Square(const float x[4][4], float out[4][4]) {
    for (int a = 0; a < kChannels; ++a) {
        for (int b = 0; b < kChannels; ++b) out[a][b] = Dot<kChannels>(x[a], x[b]);
    }
}

template <int kChannels>
inline void Apply(const float m[4][4], const float v[4], float out[4]) {
    for (int a = 0; a < kChannels; ++a) out[a] = Dot<kChannels>(m[a], v);
}

// The line over the channels listed in `at` (kChannels of them): the axis is seven power-iteration
// steps from the widest channel, as cov^4 (cov^2 (cov e)) of cov over its trace (which keeps the
// powers in range): short chains of products in place of steps one after another.
template <int kChannels>
Line LineOver(const int32_t m[kMoments], int n, const int at[4]) {
    Line line = {};
    const float inv = 1.0f / static_cast<float>(n);
    float cov[4][4];
    for (int a = 0; a < kChannels; ++a) {
        line.mean[at[a]] = static_cast<float>(m[at[a]]) * inv;
        for (int b = 0; b < kChannels; ++b) {
            const float product = static_cast<float>(m[at[a]]) * static_cast<float>(m[at[b]]);
            cov[a][b] = static_cast<float>(m[kBc7MomentOf[at[a]][at[b]]]) - product * inv;
        }
        line.spread += cov[a][a];
    }
    if (line.spread <= 0) return line;
    int widest = 0;
    for (int c = 1; c < kChannels; ++c) {
        if (cov[c][c] > cov[widest][widest]) widest = c;
    }
    float c1[4][4], c2[4][4], c4[4][4];
    const float norm = 1.0f / line.spread;
    for (int a = 0; a < kChannels; ++a) {
        for (int b = 0; b < kChannels; ++b) c1[a][b] = cov[a][b] * norm;
    }
    Square<kChannels>(c1, c2);
    Square<kChannels>(c2, c4);
    float u[4], v[4], axis[4], cv[4];
    Apply<kChannels>(c2, c1[widest], u);
    Apply<kChannels>(c4, u, v);
    const float vv = Dot<kChannels>(v, v);
    if (vv == 0) return line;
    const float unit = 1.0f / std::sqrt(vv);
    for (int c = 0; c < kChannels; ++c) line.axis[at[c]] = axis[c] = v[c] * unit;
    Apply<kChannels>(cov, axis, cv);
    line.offAxis = std::max(0.0f, line.spread - Dot<kChannels>(axis, cv));
    return line;
}

Line LineOf(const int32_t m[kMoments], int n, int channels) {
    int at[4] = {}, count = 0;
    for (int c = 0; c < 4; ++c) {
        if (channels >> c & 1) at[count++] = c;
    }
    if (n == 0) return Line{};
    switch (count) {
        case 1:
            return LineOver<1>(m, n, at);
        case 2:
            return LineOver<2>(m, n, at);
        case 3:
            return LineOver<3>(m, n, at);
        default:
            return LineOver<4>(m, n, at);
    }
}

struct Block {
    int px[16][4];
    Bc7Pixels all;    // RGBA
    Bc7Pixels rgb;    // alpha left out
    bool opaque = true;
    uint32_t alphaPenalty = 0;  // squared alpha error of the colour-only modes
    int32_t moments[16][kMoments];  // of each pixel alone
    int32_t total[kMoments];
};

void Lay(const int px[16][4], int channels, Bc7Pixels* out) {
    for (int i = 0; i < 16; ++i) {
        out->rg[2 * i] = static_cast<int16_t>(channels & 1 ? px[i][0] : 0);
        out->rg[2 * i + 1] = static_cast<int16_t>(channels & 2 ? px[i][1] : 0);
        out->ba[2 * i] = static_cast<int16_t>(channels & 4 ? px[i][2] : 0);
        out->ba[2 * i + 1] = static_cast<int16_t>(channels & 8 ? px[i][3] : 0);
    }
}

// Fits every subset of a split at once, each as it would be alone: the kernels' loops take all
// sixteen pixels, each under its own subset's line, ends and indices.
class SplitFitter {
public:
    // lines[s]: subset s's principal line over the shape's channels.
    SplitFitter(const Bc7Pixels& laid, const Bc7Split& split, const Line* lines, const FitShape& shape, bool high,
                const Bc7Kernels& kernels)
        : laid_(laid), split_(split), subsets_(std::clamp(split.subsets, 1, 3)), lines_(lines), shape_(shape),
          high_(high), k_(kernels) {
        for (int i = 0; i < 16; ++i) subsetOf_[i] = static_cast<uint8_t>(Bc7SubsetOf(split, i));
    }

    // Each subset starts from the least-squares ends for the indices of its pixels' places along its
    // principal axis. In the high setting a fit whose error stays within reach of `beat` (the error
    // it must come below) also tries the ends of the pixels' spread along that axis, and refines.
    void Fit(SubsetFit best[3], uint32_t beat) const {
        float lo[3][4], hi[3][4];
        uint8_t along[16];
        PrincipalEnds(lo, hi, along);
        Tries tries[3];
        Bc7WeightSums alongSums[3];
        k_.weightSums(laid_, split_, along, shape_.indexBits, alongSums);
        bool startsTried[3] = {false, false, false};
        for (int s = 0; s < subsets_; ++s) {
            float slo[4], shi[4];
            if (LeastSquares(alongSums[s], slo, shi)) {
                Candidates(slo, shi, &alongSums[s], high_ && shape_.searchStarts, &tries[s]);
            } else {
                Candidates(lo[s], hi[s], nullptr, high_, &tries[s]);
                startsTried[s] = true;
            }
        }
        Round(tries, best);
        if (high_) {
            uint64_t total = 0;
            for (int s = 0; s < subsets_; ++s) total += best[s].error;
            if (total * kReachDenominator > static_cast<uint64_t>(beat) * kReachNumerator) return;
            bool any = false;
            for (int s = 0; s < subsets_; ++s) {
                tries[s].count = 0;
                if (startsTried[s]) continue;
                Candidates(lo[s], hi[s], nullptr, shape_.searchStarts, &tries[s]);
                any = true;
            }
            if (any) Round(tries, best);
        }
        const int passes = high_ ? 2 : kLowPasses;
        const uint32_t refineFrom = high_ ? 0u : kLowPassFrom;
        bool refining[3] = {true, true, true};
        for (int pass = 0; pass < passes; ++pass) {
            bool any = false;
            for (int s = 0; s < subsets_; ++s) any |= refining[s] &= best[s].error > refineFrom;
            if (!any) break;
            uint8_t indices[16];
            for (int i = 0; i < 16; ++i) indices[i] = best[subsetOf_[i]].indices[i];
            Bc7WeightSums sums[3];
            k_.weightSums(laid_, split_, indices, shape_.indexBits, sums);
            uint32_t before[3];
            for (int s = 0; s < subsets_; ++s) {
                tries[s].count = 0;
                if (!refining[s]) continue;
                if (!LeastSquares(sums[s], lo[s], hi[s])) {
                    refining[s] = false;
                    continue;
                }
                before[s] = best[s].error;
                Candidates(lo[s], hi[s], nullptr, high_, &tries[s]);
            }
            Round(tries, best);
            for (int s = 0; s < subsets_; ++s) refining[s] = refining[s] && best[s].error < before[s];
        }
    }

private:
    // The quantised ends one round tries for a subset.
    struct Tries {
        Ends ends[4];
        int count = 0;
    };

    bool Active(int c) const { return shape_.channels >> c & 1; }
    int Bits(int c) const { return c < 3 ? shape_.colourBits : shape_.alphaBits; }

    // Also the index of each pixel's place between its subset's ends.
    void PrincipalEnds(float lo[3][4], float hi[3][4], uint8_t along[16]) const {
        float mean[3][4], axis[3][4], tlo[3], thi[3];
        for (int s = 0; s < subsets_; ++s) {
            std::memcpy(mean[s], lines_[s].mean, sizeof lines_[s].mean);
            std::memcpy(axis[s], lines_[s].axis, sizeof lines_[s].axis);
        }
        k_.places(laid_, split_, mean, axis, shape_.indexBits, along, tlo, thi);
        for (int s = 0; s < subsets_; ++s) {
            for (int c = 0; c < 4; ++c) {
                lo[s][c] = std::clamp(mean[s][c] + tlo[s] * axis[s][c], 0.0f, 255.0f);
                hi[s][c] = std::clamp(mean[s][c] + thi[s] * axis[s][c], 0.0f, 255.0f);
            }
        }
    }

    // Each subset's tries in turn, all subsets' in one kernel call; keeps each subset's best.
    void Round(const Tries tries[3], SubsetFit best[3]) const {
        int most = 0;
        for (int s = 0; s < subsets_; ++s) most = std::max(most, tries[s].count);
        for (int n = 0; n < most; ++n) {
            uint8_t ends[3][2][4] = {};
            for (int s = 0; s < 3 && s < subsets_; ++s) {
                if (n >= tries[s].count) continue;
                for (int e = 0; e < 2; ++e) {
                    for (int c = 0; c < 4; ++c) {
                        ends[s][e][c] = static_cast<uint8_t>(tries[s].ends[n].value[e][c]);
                    }
                }
            }
            uint8_t indices[16];
            uint32_t errors[3];
            k_.nearestIndices(laid_, split_, ends, shape_.indexBits, indices, errors);
            for (int s = 0; s < subsets_; ++s) {
                if (n >= tries[s].count || errors[s] >= best[s].error) continue;
                best[s].ends = tries[s].ends[n];
                std::memcpy(best[s].indices, indices, 16);
                best[s].error = errors[s];
            }
        }
    }

    // Quantises one endpoint under p-bit p; returns the squared quantisation error.
    int Quantise(const float target[4], int p, int code[4], int value[4]) const {
        const QuantTables& q = Quant();
        int error = 0;
        for (int c = 0; c < 4; ++c) {
            if (!Active(c)) {
                code[c] = value[c] = 0;
                continue;
            }
            const int t = static_cast<int>(std::lrint(target[c]));
            code[c] = q.code[Bits(c)][p + 1][t];
            value[c] = Bc7Unquantise(code[c], Bits(c), p);
            error += (value[c] - t) * (value[c] - t);
        }
        return error;
    }

    // Quantises both ends channel by channel, each to the nearest code on either side of its
    // target, taking the pair whose line best fits the pixels under the indices they had.
    void QuantisePair(const float lo[4], const float hi[4], const Bc7WeightSums& p, Ends* ends) const {
        const QuantTables& q = Quant();
        for (int c = 0; c < 4; ++c) {
            if (!Active(c)) {
                ends->code[0][c] = ends->code[1][c] = ends->value[0][c] = ends->value[1][c] = 0;
                continue;
            }
            const int bits = Bits(c), top = (1 << bits) - 1;
            int codes[2][2];
            const float target[2] = {lo[c], hi[c]};
            for (int e = 0; e < 2; ++e) {
                const int t = static_cast<int>(std::lrint(target[e]));
                const int near = q.code[bits][ends->pbit[e] + 1][t];
                const int below = static_cast<float>(Bc7Unquantise(near, bits, ends->pbit[e])) < target[e];
                codes[e][0] = near, codes[e][1] = std::clamp(near + 2 * below - 1, 0, top);
            }
            // The squared error of the line through each pair (less a constant), the least taken
            // without branches (which the data would mispredict).
            int values[2][2];
            for (int e = 0; e < 2; ++e) {
                for (int n = 0; n < 2; ++n) values[e][n] = Bc7Unquantise(codes[e][n], bits, ends->pbit[e]);
            }
            int64_t errors[4];
            for (int k = 0; k < 4; ++k) {
                const int64_t e0 = values[0][k >> 1], e1 = values[1][k & 1];
                errors[k] =
                    (p.s00 * e0 + 2 * p.s01 * e1) * e0 + p.s11 * e1 * e1 - 128 * (p.t0[c] * e0 + p.t1[c] * e1);
            }
            int best = 0;
            for (int k = 1; k < 4; ++k) best = errors[k] < errors[best] ? k : best;
            ends->code[0][c] = codes[0][best >> 1], ends->code[1][c] = codes[1][best & 1];
            ends->value[0][c] = values[0][best >> 1], ends->value[1][c] = values[1][best & 1];
        }
    }

    // Adds the ends lo and hi quantise to under p-bits p0 and p1 (fitted to the sums' indices when
    // given).
    void Add(const float lo[4], const float hi[4], int p0, int p1, const Bc7WeightSums* sums, Tries* tries) const {
        Ends& e = tries->ends[tries->count++];
        e.pbit[0] = p0, e.pbit[1] = p1;
        if (sums) {
            QuantisePair(lo, hi, *sums, &e);
        } else {
            Quantise(lo, p0, e.code[0], e.value[0]);
            Quantise(hi, p1, e.code[1], e.value[1]);
        }
    }

    // The tries of a pair of ends: under every p-bit choice when search is set, else under the
    // p-bits that round the ends closest.
    void Candidates(const float lo[4], const float hi[4], const Bc7WeightSums* sums, bool search, Tries* tries) const {
        int code[4], value[4];
        switch (shape_.pbitKind) {
            case 0:
                Add(lo, hi, -1, -1, sums, tries);
                return;
            case 1:
                if (shape_.opaque) {
                    Add(lo, hi, 1, 1, sums, tries);
                } else if (search) {
                    for (int p = 0; p < 4; ++p) Add(lo, hi, p >> 1, p & 1, sums, tries);
                } else {
                    const int p0 = Quantise(lo, 1, code, value) < Quantise(lo, 0, code, value) ? 1 : 0;
                    const int p1 = Quantise(hi, 1, code, value) < Quantise(hi, 0, code, value) ? 1 : 0;
                    Add(lo, hi, p0, p1, sums, tries);
                }
                return;
            default:
                if (search) {
                    Add(lo, hi, 0, 0, sums, tries);
                    Add(lo, hi, 1, 1, sums, tries);
                } else {
                    const int e0 = Quantise(lo, 0, code, value) + Quantise(hi, 0, code, value);
                    const int e1 = Quantise(lo, 1, code, value) + Quantise(hi, 1, code, value);
                    const int p = e1 < e0 ? 1 : 0;
                    Add(lo, hi, p, p, sums, tries);
                }
                return;
        }
    }

    // Endpoints that minimise the squared error under the sums' indices; false if they are all one.
    bool LeastSquares(const Bc7WeightSums& p, float lo[4], float hi[4]) const {
        const int64_t det = static_cast<int64_t>(p.s00) * p.s11 - static_cast<int64_t>(p.s01) * p.s01;
        if (det == 0) return false;
        const double scale = 64.0 / static_cast<double>(det);
        for (int c = 0; c < 4; ++c) {
            const int64_t l = static_cast<int64_t>(p.s11) * p.t0[c] - static_cast<int64_t>(p.s01) * p.t1[c];
            const int64_t h = static_cast<int64_t>(p.s00) * p.t1[c] - static_cast<int64_t>(p.s01) * p.t0[c];
            lo[c] = static_cast<float>(std::clamp(static_cast<double>(l) * scale, 0.0, 255.0));
            hi[c] = static_cast<float>(std::clamp(static_cast<double>(h) * scale, 0.0, 255.0));
        }
        return true;
    }

    const Bc7Pixels& laid_;
    const Bc7Split& split_;
    int subsets_;
    uint8_t subsetOf_[16];
    const Line* lines_;
    FitShape shape_;
    bool high_;
    const Bc7Kernels& k_;
};

struct Candidate {
    uint32_t error = ~0u;
    int mode = 6, partition = 0, rotation = 0, indexSelection = 0;
    int code[3][2][4] = {};
    int pbit[3][2] = {};
    uint8_t colourIndices[16] = {};
    uint8_t alphaIndices[16] = {};  // modes 4 and 5
};

// Pixels of each subset of each partition, as bit masks.
struct SubsetMasks {
    uint32_t two[64][2], three[64][3];
    SubsetMasks() {
        std::memset(this, 0, sizeof *this);
        for (int p = 0; p < 64; ++p) {
            for (int i = 0; i < 16; ++i) {
                two[p][kBc7Partitions2[p][i]] |= 1u << i;
                three[p][kBc7Partitions3[p][i]] |= 1u << i;
            }
        }
    }
};

const SubsetMasks& Masks() {
    static const SubsetMasks masks;
    return masks;
}

const uint32_t* MasksOf(int subsets, int partition) {
    static const uint32_t whole[1] = {0xFFFF};
    if (subsets == 1) return whole;
    return subsets == 2 ? Masks().two[partition] : Masks().three[partition];
}

class Bc7Encoder {
public:
    Bc7Encoder(const uint8_t* rgba, bool high, unsigned modes, const Bc7Kernels& kernels)
        : high_(high), modes_(modes), k_(kernels) {
        for (int i = 0; i < 16; ++i) {
            for (int c = 0; c < 4; ++c) b_.px[i][c] = rgba[4 * i + c];
            b_.alphaPenalty += static_cast<uint32_t>((255 - rgba[4 * i + 3]) * (255 - rgba[4 * i + 3]));
        }
        b_.opaque = b_.alphaPenalty == 0;
    }

    void Run(uint8_t out[16]) {
        if (modes_ >> 5 & 1 && OneColour()) {
            Pack(OneColourCandidate(), out);
            return;
        }
        Lay(b_.px, 15, &b_.all);
        if (high_) Lay(b_.px, 7, &b_.rgb);  // the low setting fits modes 4-6 alone
        std::memset(b_.moments, 0, sizeof b_.moments);
        std::memset(b_.total, 0, sizeof b_.total);
        for (int i = 0; i < 16; ++i) {
            AddMoments(b_.px[i], b_.moments[i]);
            for (int k = 0; k < kMoments; ++k) b_.total[k] += b_.moments[i][k];
        }
        TryJoint(6, 0);
        if (!high_ && !b_.opaque) {  // alpha apart from colour, unrotated
            TrySeparate(5, 0, 0);
            TrySeparate(4, 0, 0);
            TrySeparate(4, 0, 1);
        }
        if (high_) {
            // Colour-only modes decode alpha as 255 and mode 7 is mode 3 with fewer bits: each
            // serves only blocks of its kind, unless a caller holds the encoder to it; rotations
            // other than the likeliest seldom win, unless the encoder is held to modes 4 and 5.
            const bool held = modes_ != 0xFF;
            // The partitioned modes' likeliest partitions by estimate, fitted in the order of their
            // estimates, but not those whose spread off their lines alone (which no fit comes
            // below) is above the best fit so far, nor those whose estimate is far above it unless
            // their pixels lie on their subsets' lines (the estimate, made for evenly spread pixels,
            // errs most there: a few colours that the palette holds exactly).
            struct Pick {
                float estimate, bound;
                int mode, partition;
            };
            Pick picks[16];
            int count = 0;
            float off[2][64], along[2][64], estimate[64];
            auto pick = [&](int mode, int partitions, int top) {
                const int subsets = kBc7Modes[mode].subsets;
                Estimates(mode, off[subsets - 2], along[subsets - 2], estimate);
                int best[kMostPartitions];
                Top(mode == 7 ? off[0] : estimate, partitions, top, best);  // mode 7 ranks better by the bound
                for (int t = 0; t < top; ++t) {
                    picks[count++] = {estimate[best[t]], off[subsets - 2][best[t]], mode, best[t]};
                }
            };
            if (b_.opaque || held) {
                k_.partitionSpreads(b_.moments, 7, true, off, along);
                pick(1, 64, Partitions(1)), pick(3, 64, Partitions(3));
                pick(0, 16, Partitions(0)), pick(2, 64, Partitions(2));  // mode 0 reaches the first 16 only
            }
            if (!b_.opaque || held) {
                k_.partitionSpreads(b_.moments, 15, false, off, along);
                pick(7, 64, Partitions(7));
            }
            std::stable_sort(picks, picks + count,
                             [](const Pick& a, const Pick& b) { return a.estimate < b.estimate; });
            for (int n = 0; n < count; ++n) {
                const Pick& p = picks[n];
                const float beat = static_cast<float>(best_.error);
                if (!held && (p.bound > beat || (p.estimate > kFarEstimate * beat && p.bound > 0))) continue;
                TryJoint(p.mode, p.partition);
            }
            // Modes 4 and 5 last, so that the best fit so far rules more of them out. Unrotated they
            // seldom beat mode 6 on opaque blocks.
            float reach[4];
            const int likeliest = Rotations(reach);
            for (int rotation = 0; rotation < 4; ++rotation) {
                const bool likely = rotation == likeliest || (rotation == 0 && !b_.opaque);
                if (!held && (!likely || reach[rotation] > static_cast<float>(best_.error))) continue;
                TrySeparate(5, rotation, 0);
                TrySeparate(4, rotation, 0);
                TrySeparate(4, rotation, 1);
            }
        }
        if (best_.error == ~0u) {
            modes_ |= 0x40;
            TryJoint(6, 0);
        }
        if (high_) Nudge();
        Pack(best_, out);
    }

private:
    // Nudges each end code of the best fit a step either way, channel by channel, keeping each
    // subset's change where its error falls: the fits quantise each channel alone, and the
    // palette search decides. An opaque block's alpha, exact already, is left alone.
    void Nudge() {
        Candidate& c = best_;
        const Bc7Mode& m = kBc7Modes[c.mode];
        const uint32_t* masks = MasksOf(m.subsets, c.partition);
        Bc7Split split = {{masks[0], 0, 0}, m.subsets};
        for (int s = 1; s < m.subsets; ++s) split.masks[s] = masks[s];
        if (!m.index2Bits) {
            const int channels = m.alphaBits && !b_.opaque ? 15 : 7;
            const uint32_t error = NudgeEnds(m.alphaBits ? b_.all : b_.rgb, m.alphaBits ? 15 : 7, split, channels,
                                             m.indexBits, c.colourIndices);
            c.error = error + (m.alphaBits ? 0 : b_.alphaPenalty);
            return;
        }
        int rotated[16][4];  // modes 4 and 5: colour and alpha apart, each under its own indices
        std::memcpy(rotated, b_.px, sizeof rotated);
        if (c.rotation) {
            for (auto& p : rotated) std::swap(p[3], p[c.rotation - 1]);
        }
        Bc7Pixels colourLaid, alphaLaid;
        Lay(rotated, 7, &colourLaid);
        Lay(rotated, 8, &alphaLaid);
        const int colourChannels = b_.opaque && c.rotation ? 7 & ~(1 << (c.rotation - 1)) : 7;
        const int colourIndexBits = c.indexSelection ? m.index2Bits : m.indexBits;
        const int alphaIndexBits = c.indexSelection ? m.indexBits : m.index2Bits;
        c.error = NudgeEnds(colourLaid, 7, split, colourChannels, colourIndexBits, c.colourIndices) +
                  NudgeEnds(alphaLaid, 8, split, 8, alphaIndexBits, c.alphaIndices);
    }

    // Nudges the best fit's codes of the given channels (bit c: channel c) under indices of
    // indexBits bits, against pixels laid with the channels those indices serve (laidChannels);
    // returns the error and leaves each pixel's index.
    uint32_t NudgeEnds(const Bc7Pixels& laid, int laidChannels, const Bc7Split& split, int channels, int indexBits,
                       uint8_t indices[16]) {
        Candidate& c = best_;
        const Bc7Mode& m = kBc7Modes[c.mode];
        const int subsets = std::clamp(split.subsets, 1, 3);
        uint8_t ends[3][2][4];
        auto decode = [&] {
            std::memset(ends, 0, sizeof ends);
            for (int s = 0; s < subsets; ++s) {
                for (int e = 0; e < 2; ++e) {
                    const int pbit = m.endpointPBits ? c.pbit[s][e] : m.sharedPBits ? c.pbit[s][0] : -1;
                    for (int ch = 0; ch < 4; ++ch) {
                        if (!(laidChannels >> ch & 1)) continue;
                        const int bits = ch < 3 ? m.colourBits : m.alphaBits;
                        ends[s][e][ch] = static_cast<uint8_t>(Bc7Unquantise(c.code[s][e][ch], bits, pbit));
                    }
                }
            }
        };
        decode();
        uint32_t errors[3] = {};
        k_.nearestIndices(laid, split, ends, indexBits, indices, errors);
        for (int ch = 0; ch < 4; ++ch) {
            if (!(channels >> ch & 1)) continue;
            const int top = (1 << (ch < 3 ? m.colourBits : m.alphaBits)) - 1;
            for (int e = 0; e < 2; ++e) {
                for (int step = -1; step <= 1; step += 2) {
                    int kept[3];
                    for (int s = 0; s < subsets; ++s) {
                        kept[s] = c.code[s][e][ch];
                        c.code[s][e][ch] = std::clamp(kept[s] + step, 0, top);
                    }
                    decode();
                    uint8_t trial[16];
                    uint32_t trialErrors[3] = {};
                    k_.nearestIndices(laid, split, ends, indexBits, trial, trialErrors);
                    for (int s = 0; s < subsets; ++s) {
                        if (trialErrors[s] >= errors[s]) {
                            c.code[s][e][ch] = kept[s];
                            continue;
                        }
                        errors[s] = trialErrors[s];
                        for (int i = 0; i < 16; ++i) {
                            if (split.masks[s] >> i & 1) indices[i] = trial[i];
                        }
                    }
                }
            }
        }
        return errors[0] + errors[1] + errors[2];
    }

    // Partitions fitted of each partitioned mode, the likeliest by estimate: more of mode 1, whose
    // partitions win most; three when held to a mode.
    static constexpr int kPartitions[8] = {1, 4, 1, 1, 0, 0, 0, 2};
    static constexpr int kHeldPartitions = 3, kMostPartitions = 4;
    static constexpr float kFarEstimate = 4;  // the estimates seldom err by more

    int Partitions(int mode) const { return modes_ != 0xFF ? kHeldPartitions : kPartitions[mode]; }

    // The error a fit must come below, less `spent` already (held to modes: none, for the fuller
    // search).
    uint32_t Beat(uint32_t spent) const {
        return modes_ != 0xFF || best_.error == ~0u ? ~0u : best_.error - spent;
    }

    // The spread off its line of each rotation's colour set (rotation r > 0 swaps channel r - 1
    // with alpha), which no fit of modes 4 and 5 comes below; returns, of the rotations that give
    // a colour channel an index set of its own, the one whose other three channels lie closest to
    // a line.
    int Rotations(float bound[4]) {
        int best = 1;
        for (int rotation = 0; rotation < 4; ++rotation) {
            bound[rotation] = LinesOfRotation(rotation).colour.offAxis;
            if (rotation > 1 && bound[rotation] < bound[best]) best = rotation;
        }
        return best;
    }

    // Lines are fitted once and kept: modes 1 and 3 (0 and 2) often take the same partition, and
    // the three fits of modes 4 and 5 in a rotation share its colour and alpha lines.
    const Line* PartitionLines(int subsets, int partition, int channels) {
        if (subsets == 1) return &LinesOfRotation(0).whole;  // mode 6
        for (int n = 0; n < linesKept_; ++n) {
            const KeptLines& k = kept_[n];
            if (k.subsets == subsets && k.partition == partition && k.channels == channels) return k.lines;
        }
        KeptLines& k = kept_[linesKept_ < kKeptLines ? linesKept_++ : kKeptLines - 1];
        k.subsets = subsets, k.partition = partition, k.channels = channels;
        const uint32_t* masks = MasksOf(subsets, partition);
        int32_t first[kMoments];  // subset 0's, the rest of the block's
        std::memcpy(first, b_.total, sizeof first);
        for (int s = 1; s < subsets; ++s) {
            int32_t m[kMoments] = {};
            for (uint32_t bits = masks[s]; bits; bits &= bits - 1) {
                const int32_t* q = b_.moments[__builtin_ctz(bits)];
                for (int j = 0; j < kMoments; ++j) m[j] += q[j];
            }
            for (int j = 0; j < kMoments; ++j) first[j] -= m[j];
            k.lines[s] = LineOf(m, PixelCount(masks[s]), channels);
        }
        k.lines[0] = LineOf(first, PixelCount(masks[0]), channels);
        return k.lines;
    }

    struct RotationLines {
        Line colour, alpha, whole;  // whole: every channel (mode 6), rotation 0 only
        bool fitted = false;
    };

    // The colour and alpha lines of the pixels with channel rotation - 1 and alpha swapped.
    const RotationLines& LinesOfRotation(int rotation) {
        RotationLines& r = rotations_[rotation];
        if (r.fitted) return r;
        r.fitted = true;
        int32_t m[kMoments];
        RotatedMoments(rotation, m);
        r.colour = LineOf(m, 16, 7);
        r.alpha = LineOf(m, 16, 8);
        if (rotation == 0) r.whole = LineOf(m, 16, 15);
        return r;
    }

    bool OneColour() const {
        for (int i = 1; i < 16; ++i) {
            if (std::memcmp(b_.px[i], b_.px[0], sizeof b_.px[0]) != 0) return false;
        }
        return true;
    }

    // Mode 5 decodes one colour exactly: alpha from 8-bit ends, each colour channel at weight 21
    // between two 7-bit ends (every 8-bit value has such a pair).
    Candidate OneColourCandidate() const {
        const OneColourTable& table = OneColour5();
        Candidate c;
        c.mode = 5, c.error = 0;
        for (int ch = 0; ch < 3; ++ch) {
            c.code[0][0][ch] = table.ends[b_.px[0][ch]][0];
            c.code[0][1][ch] = table.ends[b_.px[0][ch]][1];
        }
        c.code[0][0][3] = c.code[0][1][3] = b_.px[0][3];
        std::memset(c.colourIndices, 1, sizeof c.colourIndices);
        return c;
    }

    static FitShape ShapeOf(int mode, bool alphaPart) {
        const Bc7Mode& m = kBc7Modes[mode];
        const int pbits = m.endpointPBits ? 1 : m.sharedPBits ? 2 : 0;
        if (m.index2Bits == 0) return {m.alphaBits ? 15 : 7, m.colourBits, m.alphaBits, pbits, m.indexBits};
        return alphaPart ? FitShape{8, 0, m.alphaBits, 0, 0} : FitShape{7, m.colourBits, 0, 0, 0};
    }

    // Modes whose one index set covers every channel they hold.
    void TryJoint(int mode, int partition) {
        if (!(modes_ >> mode & 1) || best_.error == 0) return;
        const Bc7Mode& m = kBc7Modes[mode];
        FitShape shape = ShapeOf(mode, false);
        shape.opaque = b_.opaque && m.alphaBits > 0;
        shape.searchStarts = modes_ != 0xFF;  // held to modes: the fuller search
        const Bc7Pixels& laid = m.alphaBits ? b_.all : b_.rgb;
        const uint32_t* masks = MasksOf(m.subsets, partition);
        Bc7Split split = {{masks[0], 0, 0}, m.subsets};
        for (int s = 1; s < m.subsets; ++s) split.masks[s] = masks[s];
        Candidate c;
        c.mode = mode, c.partition = partition, c.error = m.alphaBits ? 0 : b_.alphaPenalty;
        if (c.error >= best_.error) return;
        SubsetFit fits[3];
        SplitFitter(laid, split, PartitionLines(m.subsets, partition, shape.channels), shape, high_, k_)
            .Fit(fits, Beat(c.error));
        for (int s = 0; s < m.subsets; ++s) c.error += fits[s].error;
        if (c.error >= best_.error) return;
        for (int s = 0; s < m.subsets; ++s) {
            std::memcpy(c.code[s], fits[s].ends.code, sizeof fits[s].ends.code);
            c.pbit[s][0] = fits[s].ends.pbit[0], c.pbit[s][1] = fits[s].ends.pbit[1];
            for (int i = 0; i < 16; ++i) {
                if (masks[s] >> i & 1) c.colourIndices[i] = fits[s].indices[i];
            }
        }
        best_ = c;
    }

    // Modes 4 and 5: colour and alpha (after the rotation) each with an index set of its own.
    void TrySeparate(int mode, int rotation, int indexSelection) {
        if (!(modes_ >> mode & 1) || best_.error == 0) return;
        const Bc7Mode& m = kBc7Modes[mode];
        int rotated[16][4];
        const int (*px)[4] = b_.px;
        if (rotation) {
            std::memcpy(rotated, b_.px, sizeof rotated);
            for (auto& p : rotated) std::swap(p[3], p[rotation - 1]);
            px = rotated;
        }
        Bc7Pixels colourLaid, alphaLaid;
        Lay(px, 7, &colourLaid);
        Lay(px, 8, &alphaLaid);
        FitShape colourShape = ShapeOf(mode, false), alphaShape = ShapeOf(mode, true);
        colourShape.indexBits = indexSelection ? m.index2Bits : m.indexBits;
        alphaShape.indexBits = indexSelection ? m.indexBits : m.index2Bits;
        Candidate c;
        c.mode = mode, c.rotation = rotation, c.indexSelection = indexSelection;
        const Bc7Split whole = {{0xFFFF, 0, 0}, 1};
        const RotationLines& lines = LinesOfRotation(rotation);
        SubsetFit colour, alpha;
        SplitFitter(colourLaid, whole, &lines.colour, colourShape, high_, k_).Fit(&colour, Beat(0));
        if (colour.error >= best_.error) return;
        SplitFitter(alphaLaid, whole, &lines.alpha, alphaShape, high_, k_).Fit(&alpha, Beat(colour.error));
        c.error = colour.error + alpha.error;
        if (c.error >= best_.error) return;
        for (int e = 0; e < 2; ++e) {
            for (int ch = 0; ch < 3; ++ch) c.code[0][e][ch] = colour.ends.code[e][ch];
            c.code[0][e][3] = alpha.ends.code[e][3];
        }
        std::memcpy(c.colourIndices, colour.indices, 16);
        std::memcpy(c.alphaIndices, alpha.indices, 16);
        best_ = c;
    }

    // The block's moments with channel rotation - 1 and alpha swapped (rotation 0: as they are).
    void RotatedMoments(int rotation, int32_t out[kMoments]) const {
        int channel[4] = {0, 1, 2, 3};
        if (rotation) std::swap(channel[rotation - 1], channel[3]);
        for (int a = 0; a < 4; ++a) {
            out[a] = b_.total[channel[a]];
            for (int b = a; b < 4; ++b) out[kBc7MomentOf[a][b]] = b_.total[kBc7MomentOf[channel[a]][channel[b]]];
        }
    }

    // An estimate of each partition's error in a mode from its subsets' spreads: those off their
    // lines, those along them over the squared steps between indices (evenly spread pixels), and
    // the rounding of the ends to the mode's grid.
    static void Estimates(int mode, const float off[64], const float along[64], float estimate[64]) {
        const Bc7Mode& m = kBc7Modes[mode];
        const float steps = static_cast<float>((1 << m.indexBits) - 1);
        const int bits = m.colourBits + (m.endpointPBits || m.sharedPBits ? 1 : 0);
        const float grid = 256.0f / static_cast<float>(1 << bits);
        const float rounding = 16.0f * (m.alphaBits ? 4.0f : 3.0f) * grid * grid / 24.0f;
        const float perStep = 1.0f / (steps * steps);
        for (int p = 0; p < 64; ++p) estimate[p] = off[p] + (along[p] * perStep + rounding);
    }

    // The `want` (at most kMostPartitions) lowest scores among the first count partitions, lowest
    // first (the lower partition of equal scores first).
    static void Top(const float score[64], int count, int want, int top[kMostPartitions]) {
        if (want == 1) {  // without branches, which the scores would mispredict
            int best = 0;
            for (int p = 1; p < count; ++p) best = score[p] < score[best] ? p : best;
            top[0] = best;
            return;
        }
        float kept[kMostPartitions];
        int n = 0;
        for (int p = 0; p < count; ++p) {
            if (n == want && !(score[p] < kept[n - 1])) continue;
            int at = n < want ? n++ : n - 1;
            for (; at > 0 && score[p] < kept[at - 1]; --at) kept[at] = kept[at - 1], top[at] = top[at - 1];
            kept[at] = score[p], top[at] = p;
        }
    }

    static void Pack(Candidate c, uint8_t out[16]) {
        const Bc7Mode& m = kBc7Modes[c.mode];
        const int colourBits = m.index2Bits && c.indexSelection ? m.index2Bits : m.indexBits;
        const int colourChannels = m.index2Bits ? 3 : 4;
        // An anchor's index must have its top bit clear: else swap the subset's ends and mirror
        // its indices (the weights are symmetric, so the pixels decode the same).
        for (int s = 0; s < m.subsets; ++s) {
            const int anchor = Bc7Anchor(m.subsets, c.partition, s);
            const int top = (1 << colourBits) - 1;
            if (c.colourIndices[anchor] <= top >> 1) continue;
            for (int ch = 0; ch < colourChannels; ++ch) std::swap(c.code[s][0][ch], c.code[s][1][ch]);
            std::swap(c.pbit[s][0], c.pbit[s][1]);
            for (int i = 0; i < 16; ++i) {
                if (Bc7Subset(m.subsets, c.partition, i) == s) c.colourIndices[i] = static_cast<uint8_t>(top - c.colourIndices[i]);
            }
        }
        if (m.index2Bits) {
            const int top = (1 << (c.indexSelection ? m.indexBits : m.index2Bits)) - 1;
            if (c.alphaIndices[0] > top >> 1) {
                std::swap(c.code[0][0][3], c.code[0][1][3]);
                for (uint8_t& i : c.alphaIndices) i = static_cast<uint8_t>(top - i);
            }
        }
        Bc7BitWriter w;
        w.Write(1u << c.mode, c.mode + 1);
        w.Write(static_cast<uint32_t>(c.partition), m.partitionBits);
        w.Write(static_cast<uint32_t>(c.rotation), m.rotationBits);
        w.Write(static_cast<uint32_t>(c.indexSelection), m.indexSelectionBits);
        for (int ch = 0; ch < 4; ++ch) {
            const int bits = ch < 3 ? m.colourBits : m.alphaBits;
            for (int s = 0; s < m.subsets; ++s) {
                for (int e = 0; e < 2; ++e) w.Write(static_cast<uint32_t>(c.code[s][e][ch]), bits);
            }
        }
        for (int s = 0; s < m.subsets; ++s) {
            if (m.endpointPBits) w.Write(static_cast<uint32_t>(c.pbit[s][0]), 1), w.Write(static_cast<uint32_t>(c.pbit[s][1]), 1);
            if (m.sharedPBits) w.Write(static_cast<uint32_t>(c.pbit[s][0]), 1);
        }
        const uint8_t* first = m.index2Bits && c.indexSelection ? c.alphaIndices : c.colourIndices;
        for (int i = 0; i < 16; ++i) {
            const bool anchor = Bc7Anchor(m.subsets, c.partition, Bc7Subset(m.subsets, c.partition, i)) == i;
            w.Write(first[i], m.indexBits - (anchor ? 1 : 0));
        }
        if (m.index2Bits) {
            const uint8_t* second = c.indexSelection ? c.colourIndices : c.alphaIndices;
            for (int i = 0; i < 16; ++i) w.Write(second[i], m.index2Bits - (i == 0 ? 1 : 0));
        }
        w.Store(out);
    }

    struct KeptLines {
        int subsets, partition, channels;
        Line lines[3];
    };
    static constexpr int kKeptLines = 12;

    Block b_;
    bool high_;
    unsigned modes_;
    const Bc7Kernels& k_;
    Candidate best_;
    KeptLines kept_[kKeptLines];
    int linesKept_ = 0;
    RotationLines rotations_[4];
};

}  // namespace

void EncodeBc7Block(const uint8_t rgba[64], bool high, const Bc7Kernels& kernels, uint8_t out[16]) {
    if (!high) {  // opaque blocks of more than one colour: the dedicated mode-6 fit
        uint32_t words[16];
        std::memcpy(words, rgba, sizeof words);
        bool opaque = true, one = true;
        for (int i = 0; i < 16; ++i) opaque &= rgba[4 * i + 3] == 255, one &= words[i] == words[0];
        if (opaque && !one) {
            kernels.mode6Opaque(rgba, out);
            return;
        }
    }
    Bc7Encoder(rgba, high, high ? 0xFF : 0x70, kernels).Run(out);  // low: modes 4-6
}

void EncodeBc7BlockInModes(const uint8_t rgba[64], unsigned modes, const Bc7Kernels& kernels, uint8_t out[16]) {
    Bc7Encoder(rgba, true, modes, kernels).Run(out);
}

}  // namespace bc
