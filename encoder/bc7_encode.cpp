// BC7 block encoder. Each subset's endpoints start at the ends of its pixels along their principal
// axis, are quantised to the mode's grid under each p-bit choice, and are refined by least-squares
// solves for the indices found; the partitioned modes fit only the partitions whose subsets lie
// closest to lines. Errors are squared RGBA differences, equal weights.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "encoder/bc7_bits.h"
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

// Channels a fit covers and the grid it quantises them to.
struct FitShape {
    int channels;    // bit c: channel c
    int colourBits;  // bits of channels 0-2
    int alphaBits;   // bits of channel 3
    int pbitKind;    // 0 none, 1 one per endpoint, 2 one per subset
    int indexBits;
};

struct Ends {
    int code[2][4] = {};
    int pbit[2] = {-1, -1};
    int value[2][4] = {};  // widened to 8 bits
};

struct SubsetFit {
    Ends ends;
    uint8_t indices[16] = {};
    uint32_t error = ~0u;
};

struct Block {
    int px[16][4];
    Bc7Pixels all;    // RGBA
    Bc7Pixels rgb;    // alpha left out
    bool opaque = true;
    uint32_t alphaPenalty = 0;  // squared alpha error of the colour-only modes
};

void Lay(const int px[16][4], int channels, Bc7Pixels* out) {
    for (int i = 0; i < 16; ++i) {
        out->rg[2 * i] = static_cast<int16_t>(channels & 1 ? px[i][0] : 0);
        out->rg[2 * i + 1] = static_cast<int16_t>(channels & 2 ? px[i][1] : 0);
        out->ba[2 * i] = static_cast<int16_t>(channels & 4 ? px[i][2] : 0);
        out->ba[2 * i + 1] = static_cast<int16_t>(channels & 8 ? px[i][3] : 0);
    }
}

class SubsetFitter {
public:
    SubsetFitter(const int (*px)[4], const Bc7Pixels& laid, uint32_t mask, const FitShape& shape, bool high,
                 const Bc7Kernels& kernels)
        : px_(px), laid_(laid), mask_(mask), shape_(shape), high_(high), k_(kernels) {}

    SubsetFit Fit() const {
        float lo[4], hi[4];
        PrincipalEnds(lo, hi);
        SubsetFit best;
        Evaluate(lo, hi, &best);
        const int passes = high_ ? 2 : 1;
        for (int pass = 0; pass < passes && best.error > 0; ++pass) {
            if (!LeastSquares(best, lo, hi)) break;
            const uint32_t before = best.error;
            Evaluate(lo, hi, &best);
            if (best.error >= before) break;
        }
        return best;
    }

private:
    bool Active(int c) const { return shape_.channels >> c & 1; }
    int Bits(int c) const { return c < 3 ? shape_.colourBits : shape_.alphaBits; }

    void PrincipalEnds(float lo[4], float hi[4]) const {
        float mean[4] = {0, 0, 0, 0};
        int n = 0;
        for (int i = 0; i < 16; ++i) {
            if (!(mask_ >> i & 1)) continue;
            ++n;
            for (int c = 0; c < 4; ++c) mean[c] += static_cast<float>(px_[i][c]);
        }
        for (float& m : mean) m /= static_cast<float>(n);
        float cov[4][4] = {};
        for (int i = 0; i < 16; ++i) {
            if (!(mask_ >> i & 1)) continue;
            float d[4];
            for (int c = 0; c < 4; ++c) d[c] = Active(c) ? static_cast<float>(px_[i][c]) - mean[c] : 0.0f;
            for (int a = 0; a < 4; ++a) {
                for (int b = a; b < 4; ++b) cov[a][b] += d[a] * d[b];
            }
        }
        for (int a = 0; a < 4; ++a) {
            for (int b = 0; b < a; ++b) cov[a][b] = cov[b][a];
        }
        // Power iteration from the row of the widest channel.
        int widest = 0;
        for (int c = 1; c < 4; ++c) {
            if (cov[c][c] > cov[widest][widest]) widest = c;
        }
        float axis[4] = {cov[widest][0], cov[widest][1], cov[widest][2], cov[widest][3]};
        for (int it = 0; it < 6; ++it) {
            float next[4] = {0, 0, 0, 0};
            for (int a = 0; a < 4; ++a) {
                for (int b = 0; b < 4; ++b) next[a] += cov[a][b] * axis[b];
            }
            float big = 0;
            for (float v : next) big = std::max(big, std::fabs(v));
            if (big == 0) break;
            for (int c = 0; c < 4; ++c) axis[c] = next[c] / big;
        }
        float len = 0;
        for (float v : axis) len += v * v;
        float tlo = 0, thi = 0;
        if (len > 0) {
            const float inv = 1.0f / std::sqrt(len);
            for (float& v : axis) v *= inv;
            tlo = 1e30f, thi = -1e30f;
            for (int i = 0; i < 16; ++i) {
                if (!(mask_ >> i & 1)) continue;
                float t = 0;
                for (int c = 0; c < 4; ++c) t += (static_cast<float>(px_[i][c]) - mean[c]) * axis[c];
                tlo = std::min(tlo, t), thi = std::max(thi, t);
            }
        }
        for (int c = 0; c < 4; ++c) {
            lo[c] = std::clamp(mean[c] + tlo * axis[c], 0.0f, 255.0f);
            hi[c] = std::clamp(mean[c] + thi * axis[c], 0.0f, 255.0f);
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

    void Try(const float lo[4], const float hi[4], int p0, int p1, SubsetFit* best) const {
        SubsetFit f;
        f.ends.pbit[0] = p0, f.ends.pbit[1] = p1;
        Quantise(lo, p0, f.ends.code[0], f.ends.value[0]);
        Quantise(hi, p1, f.ends.code[1], f.ends.value[1]);
        const uint8_t* weights = Bc7Weights(shape_.indexBits);
        const int count = 1 << shape_.indexBits;
        uint8_t palette[16][4];
        for (int k = 0; k < count; ++k) {
            for (int c = 0; c < 4; ++c) {
                palette[k][c] = static_cast<uint8_t>(Bc7Interpolate(f.ends.value[0][c], f.ends.value[1][c], weights[k]));
            }
        }
        f.error = k_.paletteIndices(laid_, palette, count, mask_, f.indices);
        if (f.error < best->error) *best = f;
    }

    void Evaluate(const float lo[4], const float hi[4], SubsetFit* best) const {
        int code[4], value[4];
        switch (shape_.pbitKind) {
            case 0:
                Try(lo, hi, -1, -1, best);
                return;
            case 1:
                if (high_) {
                    for (int p = 0; p < 4; ++p) Try(lo, hi, p >> 1, p & 1, best);
                } else {
                    const int p0 = Quantise(lo, 1, code, value) < Quantise(lo, 0, code, value) ? 1 : 0;
                    const int p1 = Quantise(hi, 1, code, value) < Quantise(hi, 0, code, value) ? 1 : 0;
                    Try(lo, hi, p0, p1, best);
                }
                return;
            default:
                if (high_) {
                    Try(lo, hi, 0, 0, best);
                    Try(lo, hi, 1, 1, best);
                } else {
                    const int e0 = Quantise(lo, 0, code, value) + Quantise(hi, 0, code, value);
                    const int e1 = Quantise(lo, 1, code, value) + Quantise(hi, 1, code, value);
                    const int p = e1 < e0 ? 1 : 0;
                    Try(lo, hi, p, p, best);
                }
                return;
        }
    }

    // Endpoints that minimise the squared error for the fit's indices; false if they are all one.
    bool LeastSquares(const SubsetFit& fit, float lo[4], float hi[4]) const {
        const uint8_t* weights = Bc7Weights(shape_.indexBits);
        float aa = 0, ab = 0, bb = 0, ax[4] = {0, 0, 0, 0}, bx[4] = {0, 0, 0, 0};
        for (int i = 0; i < 16; ++i) {
            if (!(mask_ >> i & 1)) continue;
            const float w = static_cast<float>(weights[fit.indices[i]]) * (1.0f / 64.0f);
            const float v = 1.0f - w;
            aa += v * v, ab += v * w, bb += w * w;
            for (int c = 0; c < 4; ++c) {
                ax[c] += v * static_cast<float>(px_[i][c]);
                bx[c] += w * static_cast<float>(px_[i][c]);
            }
        }
        const float det = aa * bb - ab * ab;
        if (std::fabs(det) < 1e-6f) return false;
        const float inv = 1.0f / det;
        for (int c = 0; c < 4; ++c) {
            lo[c] = std::clamp((bb * ax[c] - ab * bx[c]) * inv, 0.0f, 255.0f);
            hi[c] = std::clamp((aa * bx[c] - ab * ax[c]) * inv, 0.0f, 255.0f);
        }
        return true;
    }

    const int (*px_)[4];
    const Bc7Pixels& laid_;
    uint32_t mask_;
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
        Lay(b_.px, 15, &b_.all);
        Lay(b_.px, 7, &b_.rgb);
    }

    void Run(uint8_t out[16]) {
        TryJoint(6, 0);
        if (high_) {
            for (int rotation = 0; rotation < 4; ++rotation) {
                TrySeparate(5, rotation, 0);
                TrySeparate(4, rotation, 0);
                TrySeparate(4, rotation, 1);
            }
            // Colour-only modes decode alpha as 255 and mode 7 is mode 3 with fewer bits: each
            // serves only blocks of its kind, unless a caller holds the encoder to it.
            const bool held = modes_ != 0xFF;
            if (b_.opaque || held) {
                int two[kTopPartitions], three[kTopPartitions], threeOf16[kTopPartitions];
                RankPartitions(2, 7, 64, two);
                RankPartitions(3, 7, 64, three);
                RankPartitions(3, 7, 16, threeOf16);  // mode 0 reaches the first 16 only
                for (int p : two) TryJoint(1, p), TryJoint(3, p);
                for (int p : threeOf16) TryJoint(0, p);
                for (int p : three) TryJoint(2, p);
            }
            if (!b_.opaque || held) {
                int two[kTopPartitions];
                RankPartitions(2, 15, 64, two);
                for (int p : two) TryJoint(7, p);
            }
        }
        if (best_.error == ~0u) {
            modes_ |= 0x40;
            TryJoint(6, 0);
        }
        Pack(best_, out);
    }

private:
    static constexpr int kTopPartitions = 3;

    static FitShape ShapeOf(int mode, bool alphaPart) {
        const Bc7Mode& m = kBc7Modes[mode];
        const int pbits = m.endpointPBits ? 1 : m.sharedPBits ? 2 : 0;
        if (m.index2Bits == 0) return {m.alphaBits ? 15 : 7, m.colourBits, m.alphaBits, pbits, m.indexBits};
        return alphaPart ? FitShape{8, 0, m.alphaBits, 0, 0} : FitShape{7, m.colourBits, 0, 0, 0};
    }

    // Modes whose one index set covers every channel they hold.
    void TryJoint(int mode, int partition) {
        if (!(modes_ >> mode & 1)) return;
        const Bc7Mode& m = kBc7Modes[mode];
        const FitShape shape = ShapeOf(mode, false);
        const Bc7Pixels& laid = m.alphaBits ? b_.all : b_.rgb;
        const uint32_t* masks = MasksOf(m.subsets, partition);
        Candidate c;
        c.mode = mode, c.partition = partition, c.error = m.alphaBits ? 0 : b_.alphaPenalty;
        for (int s = 0; s < m.subsets; ++s) {
            const SubsetFit f = SubsetFitter(b_.px, laid, masks[s], shape, high_, k_).Fit();
            c.error += f.error;
            if (c.error >= best_.error) return;
            std::memcpy(c.code[s], f.ends.code, sizeof f.ends.code);
            c.pbit[s][0] = f.ends.pbit[0], c.pbit[s][1] = f.ends.pbit[1];
            for (int i = 0; i < 16; ++i) {
                if (masks[s] >> i & 1) c.colourIndices[i] = f.indices[i];
            }
        }
        best_ = c;
    }

    // Modes 4 and 5: colour and alpha (after the rotation) each with an index set of its own.
    void TrySeparate(int mode, int rotation, int indexSelection) {
        if (!(modes_ >> mode & 1)) return;
        const Bc7Mode& m = kBc7Modes[mode];
        int px[16][4];
        std::memcpy(px, b_.px, sizeof px);
        if (rotation) {
            for (auto& p : px) std::swap(p[3], p[rotation - 1]);
        }
        Bc7Pixels colourLaid, alphaLaid;
        Lay(px, 7, &colourLaid);
        Lay(px, 8, &alphaLaid);
        FitShape colourShape = ShapeOf(mode, false), alphaShape = ShapeOf(mode, true);
        colourShape.indexBits = indexSelection ? m.index2Bits : m.indexBits;
        alphaShape.indexBits = indexSelection ? m.indexBits : m.index2Bits;
        Candidate c;
        c.mode = mode, c.rotation = rotation, c.indexSelection = indexSelection;
        const SubsetFit colour = SubsetFitter(px, colourLaid, 0xFFFF, colourShape, high_, k_).Fit();
        if (colour.error >= best_.error) return;
        const SubsetFit alpha = SubsetFitter(px, alphaLaid, 0xFFFF, alphaShape, high_, k_).Fit();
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

    // The partitions whose subsets lie closest to lines: least summed squared distance from each
    // subset's principal axis.
    void RankPartitions(int subsets, int channels, int count, int top[kTopPartitions]) const {
        float score[64];
        for (int p = 0; p < count; ++p) {
            const uint32_t* masks = MasksOf(subsets, p);
            float total = 0;
            for (int s = 0; s < subsets; ++s) total += LineResidual(masks[s], channels);
            score[p] = total;
        }
        for (int t = 0; t < kTopPartitions; ++t) {
            int pick = -1;
            for (int p = 0; p < count; ++p) {
                bool taken = false;
                for (int u = 0; u < t; ++u) taken |= top[u] == p;
                if (!taken && (pick < 0 || score[p] < score[pick])) pick = p;
            }
            top[t] = pick;
        }
    }

    float LineResidual(uint32_t mask, int channels) const {
        int n = 0;
        int sum[4] = {0, 0, 0, 0}, sq[4][4] = {};
        for (int i = 0; i < 16; ++i) {
            if (!(mask >> i & 1)) continue;
            ++n;
            for (int a = 0; a < 4; ++a) {
                sum[a] += b_.px[i][a];
                for (int b = a; b < 4; ++b) sq[a][b] += b_.px[i][a] * b_.px[i][b];
            }
        }
        if (n == 0) return 0;
        float cov[4][4];
        float trace = 0;
        for (int a = 0; a < 4; ++a) {
            for (int b = a; b < 4; ++b) {
                const bool on = (channels >> a & 1) && (channels >> b & 1);
                cov[a][b] = cov[b][a] =
                    on ? static_cast<float>(sq[a][b]) - static_cast<float>(sum[a]) * static_cast<float>(sum[b]) / static_cast<float>(n) : 0.0f;
            }
            trace += cov[a][a];
        }
        int widest = 0;
        for (int c = 1; c < 4; ++c) {
            if (cov[c][c] > cov[widest][widest]) widest = c;
        }
        float v[4] = {cov[widest][0], cov[widest][1], cov[widest][2], cov[widest][3]};
        float lambda = 0;
        for (int it = 0; it < 4; ++it) {
            float next[4] = {0, 0, 0, 0};
            for (int a = 0; a < 4; ++a) {
                for (int b = 0; b < 4; ++b) next[a] += cov[a][b] * v[b];
            }
            float vv = 0, vn = 0;
            for (int c = 0; c < 4; ++c) vv += v[c] * v[c], vn += v[c] * next[c];
            if (vv == 0) break;
            lambda = vn / vv;
            float big = 0;
            for (float x : next) big = std::max(big, std::fabs(x));
            if (big == 0) break;
            for (int c = 0; c < 4; ++c) v[c] = next[c] / big;
        }
        return trace - lambda;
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

    Block b_;
    bool high_;
    unsigned modes_;
    const Bc7Kernels& k_;
    Candidate best_;
};

}  // namespace

void EncodeBc7Block(const uint8_t rgba[64], bool high, const Bc7Kernels& kernels, uint8_t out[16]) {
    Bc7Encoder(rgba, high, high ? 0xFF : 0x40, kernels).Run(out);
}

void EncodeBc7BlockInModes(const uint8_t rgba[64], unsigned modes, const Bc7Kernels& kernels, uint8_t out[16]) {
    Bc7Encoder(rgba, true, modes, kernels).Run(out);
}

}  // namespace bc
