// Colour half of a block, in high quality and for the blocks the lower setting's fast path does not
// take (partial, or three-colour allowed). High quality searches the splits of the pixels, ordered
// along their principal axis, into the four palette runs for the least continuous least-squares
// error (on every other boundary first, then around the best split at full resolution), places the
// runs of the best split on the palette in every order-keeping way and solves each placement on
// the 5:6:5 grid. From the best of those and of the endpoints at the extremes along the axis it
// alternates two exact steps while the error falls: the best grid endpoints for fixed indices
// (channel by channel, as the error splits by channel) and the nearest palette entries for fixed
// endpoints. A block of one colour takes its endpoints from exact tables. The error is the sum of
// squared channel differences, weighted as block_kernels.h says.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/colour_block.h"
#include "encoder/dxt_block.h"
#include "encoder/own_block.h"

namespace dxt {
namespace {

struct Block {
    ColourPixels px;  // the colours, read through Channel
    uint32_t fit = 0;          // pixels that count
    uint32_t transparent = 0;  // pixels that get the transparent index
    int count = 0;
    // Channel ch of the pixels, at every other value from here.
    const int16_t* Channel(int ch) const { return ch == 2 ? px.b0 : px.rg + ch; }
    int32_t Value(int ch, int i) const { return Channel(ch)[2 * i]; }
};

class Fitter {
public:
    Fitter(const Block& block, const BlockKernels& kernels) : b_(block), k_(kernels) { FindAxis(); }

    Candidate Fit(bool threeColour, bool highQuality) const {
        Candidate best = AxisEnds(threeColour);
        // Nothing beats no error: the search and the descent would keep these endpoints.
        if (!highQuality || best.error == 0) return best;
        const Candidate split = BestSplit(threeColour);
        if (split.error < best.error) best = split;
        Descend(&best);
        return best;
    }

private:
    void Evaluate(Candidate* c) const { dxt::Evaluate(b_.px, k_, c); }

    // Pixel counts and channel sums of each palette entry.
    struct EntrySums {
        int32_t count[4] = {0, 0, 0, 0};
        int32_t sum[4][3] = {};
    };

    EntrySums SumsOf(const Candidate& c) const {
        // Sums over the pixels with each bit of the index set, and with both: no entry's sums wait
        // on the stores of the pixel before, as adding into the entry of each index did.
        uint64_t low = 0, high = 0, both = 0;
        for (int i = 0; i < 16; ++i) {
            const uint64_t p = packed_[i], index = c.indices[i], m0 = 0 - (index & 1), m1 = 0 - (index >> 1);
            low += p & m0, high += p & m1, both += p & m0 & m1;
        }
        // No field borrows: each difference is a sum over a subset of the pixels.
        const uint64_t entry[4] = {packedTotal_ - low - high + both, low - both, high - both, both};
        return Unpack(entry);
    }

    // Entry sums from the packed sums of the pixels on each entry.
    static EntrySums Unpack(const uint64_t entry[4]) {
        EntrySums s;
        for (int k = 0; k < 4; ++k) {
            s.sum[k][0] = static_cast<int32_t>(entry[k] & 0xFFFF), s.sum[k][1] = static_cast<int32_t>(entry[k] >> 16 & 0xFFFF);
            s.sum[k][2] = static_cast<int32_t>(entry[k] >> 32 & 0xFFFF), s.count[k] = static_cast<int32_t>(entry[k] >> 48);
        }
        return s;
    }

    // The least-squares endpoints, off the grid; false when all pixels share one index.
    static bool SolveContinuous(const EntrySums& s, bool threeColour, float out[6]) {
        const int* weight = threeColour ? kWeight3 : kWeight4;
        const int divisor = threeColour ? 2 : 3;
        int32_t aa = 0, bb = 0, ab = 0, ax[3] = {0, 0, 0}, bx[3] = {0, 0, 0};
        for (int k = 0; k < 4; ++k) {
            const int a = weight[k], b = divisor - a;
            aa += a * a * s.count[k], bb += b * b * s.count[k], ab += a * b * s.count[k];
            for (int ch = 0; ch < 3; ++ch) ax[ch] += a * s.sum[k][ch], bx[ch] += b * s.sum[k][ch];
        }
        const int32_t det = aa * bb - ab * ab;
        if (det == 0) return false;
        const float scale = static_cast<float>(divisor) / static_cast<float>(det);
        for (int ch = 0; ch < 3; ++ch) {
            out[ch] = static_cast<float>(bb * ax[ch] - ab * bx[ch]) * scale;
            out[3 + ch] = static_cast<float>(aa * bx[ch] - ab * ax[ch]) * scale;
        }
        return true;
    }

    // Least-squares endpoints for the indices, on the grid; false when all share one index.
    static bool SolveEnds(const EntrySums& s, bool threeColour, Ends* out) {
        float e[6];
        if (!SolveContinuous(s, threeColour, e)) return false;
        for (int k = 0; k < 6; ++k) out->v[k] = Quantise(e[k], k % 3);
        return true;
    }

    // For fixed indices the error splits by channel: each channel takes the endpoint pair around
    // the least-squares solution (the grid points either side of each endpoint), or keeps its own,
    // whichever renders it best.
    static void ExactEnds(const EntrySums& s, bool threeColour, const Ends& current, Ends* out) {
        float e[6];
        int lo[6], hi[6];
        if (SolveContinuous(s, threeColour, e)) {
            for (int k = 0; k < 6; ++k) {
                const int ch = k % 3, top = ch == 1 ? 63 : 31;
                const float v = e[k] < 0.0f ? 0.0f : e[k] > 255.0f ? 255.0f : e[k];
                const int nearest = ch == 1 ? kNearest6[static_cast<int>(v + 0.5f)] : kNearest5[static_cast<int>(v + 0.5f)];
                // Without branches: which side of v the nearest grid point lies on is a coin toss.
                const int above = static_cast<float>(ch == 1 ? Expand6(nearest) : Expand5(nearest)) > v;
                lo[k] = nearest - (above & (nearest > 0));
                hi[k] = nearest + ((above ^ 1) & (nearest < top));
            }
        } else {
            for (int k = 0; k < 6; ++k) lo[k] = hi[k] = current.v[k];
        }
        if (threeColour) {
            ExactChannel<5>(s, 0, kBlend5Half, true, current, lo, hi, out);
            ExactChannel<6>(s, 1, kBlend6Half, true, current, lo, hi, out);
            ExactChannel<5>(s, 2, kBlend5Half, true, current, lo, hi, out);
        } else {
            ExactChannel<5>(s, 0, kBlend5Third, false, current, lo, hi, out);
            ExactChannel<6>(s, 1, kBlend6Third, false, current, lo, hi, out);
            ExactChannel<5>(s, 2, kBlend5Third, false, current, lo, hi, out);
        }
    }

    template <int Bits, typename Table>
    static void ExactChannel(const EntrySums& s, int ch, const Table& blend, bool threeColour, const Ends& current,
                             const int* lo, const int* hi, Ends* out) {
        const int c0 = s.count[0], c1 = s.count[1], c2 = s.count[2], c3 = s.count[3];
        const int s0 = 2 * s.sum[0][ch], s1 = 2 * s.sum[1][ch], s2 = 2 * s.sum[2][ch], s3 = 2 * s.sum[3][ch];
        // The error of a pair, less the sum of squares of the pixels: a term of each endpoint
        // alone and one of the blends.
        auto endTerm = [](int e, int count, int twiceSum) { return e * (count * e - twiceSum); };
        auto blendTerm = [&](int a, int b) {
            const int p2 = blend[a][b], p3 = threeColour ? 0 : blend[b][a];
            return p2 * (c2 * p2 - s2) + p3 * (c3 * p3 - s3);
        };
        auto expand = [](int v) { return Bits == 6 ? Expand6(v) : Expand5(v); };
        int bestA = current.v[ch], bestB = current.v[3 + ch];
        int32_t bestError = endTerm(expand(bestA), c0, s0) + endTerm(expand(bestB), c1, s1) + blendTerm(bestA, bestB);
        // Both ends of each side always: where a side has one value the repeats tie, and a tie
        // never replaces, so the fixed count costs nothing in the result but the branches.
        const int as[2] = {lo[ch], hi[ch]}, bs[2] = {lo[3 + ch], hi[3 + ch]};
        const int32_t termB[2] = {endTerm(expand(bs[0]), c1, s1), endTerm(expand(bs[1]), c1, s1)};
        for (int a : as) {
            const int32_t termA = endTerm(expand(a), c0, s0);
            for (int x = 0; x < 2; ++x) {
                const int32_t e = termA + termB[x] + blendTerm(a, bs[x]);
                const bool better = e < bestError;
                bestError = better ? e : bestError, bestA = better ? a : bestA, bestB = better ? bs[x] : bestB;
            }
        }
        out->v[ch] = bestA;
        out->v[3 + ch] = bestB;
    }

    // Alternates exact endpoints for the indices and nearest indices for the endpoints.
    void Descend(Candidate* best) const {
        for (int round = 0; round < 3; ++round) {
            Candidate next = *best;
            ExactEnds(SumsOf(*best), best->threeColour, best->ends, &next.ends);
            if (next.ends == best->ends) return;
            Evaluate(&next);
            if (next.error >= best->error) return;
            // The same indices would give the same endpoints again.
            const bool settled = std::memcmp(next.indices, best->indices, 16) == 0;
            *best = next;
            if (settled) return;
        }
    }

    void FindAxis() {
        // Each counting pixel as 16-bit fields r, g, b and 1, for the sums of the descent (16 * 255
        // fits a field).
        for (int i = 0; i < 16; ++i) {
            const uint64_t in = 0 - uint64_t{b_.fit >> i & 1};
            packed_[i] = (static_cast<uint64_t>(b_.Value(0, i)) | static_cast<uint64_t>(b_.Value(1, i)) << 16 |
                          static_cast<uint64_t>(b_.Value(2, i)) << 32 | uint64_t{1} << 48) & in;
            packedTotal_ += packed_[i];
        }
        int32_t moments[9];
        k_.moments(b_.px, moments);
        PrincipalAxis(moments, b_.count, mean_, axis_);
        // Each pixel's (r, g) and (b, 0) as one word, so that the channels load as whole vectors.
        uint32_t rg[16], b0[16];
        std::memcpy(rg, b_.px.rg, sizeof rg);
        std::memcpy(b0, b_.px.b0, sizeof b0);
        for (int i = 0; i < 16; ++i) {
            weighted_[0][i] = (static_cast<float>(static_cast<int32_t>(rg[i] & 0xFFFF)) - mean_[0]) * kSqrtWeightF[0];
            weighted_[1][i] = (static_cast<float>(static_cast<int32_t>(rg[i] >> 16)) - mean_[1]) * kSqrtWeightF[1];
            weighted_[2][i] = (static_cast<float>(static_cast<int32_t>(b0[i] & 0xFFFF)) - mean_[2]) * kSqrtWeightF[2];
        }
        for (int i = 0; i < 16; ++i) {
            float t = weighted_[0][i] * axis_[0];
            t += weighted_[1][i] * axis_[1];
            t_[i] = t + weighted_[2][i] * axis_[2];
        }
    }

    // Endpoints at the extremes of the pixels along their principal axis.
    Candidate AxisEnds(bool threeColour) const {
        // Over all sixteen: a pixel that does not count has the colour of one that does. Four at a
        // time, in place of one chain of fifteen; the order can only change the sign of a zero,
        // which the sums below do not see.
        float lo4[4], hi4[4];
        for (int l = 0; l < 4; ++l) lo4[l] = hi4[l] = t_[l];
        for (int i = 4; i < 16; i += 4) {
            for (int l = 0; l < 4; ++l) lo4[l] = t_[i + l] < lo4[l] ? t_[i + l] : lo4[l], hi4[l] = t_[i + l] > hi4[l] ? t_[i + l] : hi4[l];
        }
        const float lo = std::min(std::min(lo4[0], lo4[1]), std::min(lo4[2], lo4[3]));
        const float hi = std::max(std::max(hi4[0], hi4[1]), std::max(hi4[2], hi4[3]));
        const float length = axis_[0] * axis_[0] + axis_[1] * axis_[1] + axis_[2] * axis_[2];
        Candidate c;
        c.threeColour = threeColour;
        for (int ch = 0; ch < 3; ++ch) {
            const float direction = length > 0 ? axis_[ch] / (kSqrtWeightF[ch] * length) : 0;
            c.ends.v[ch] = Quantise(mean_[ch] + hi * direction, ch);
            c.ends.v[3 + ch] = Quantise(mean_[ch] + lo * direction, ch);
        }
        Evaluate(&c);
        return c;
    }

    // The best split of the ordered pixels into palette runs, solved on the grid.
    // The pixels as points ordered along the axis, with prefix sums in the weight-scaled space
    // (for the search) and of the packed pixels (for the solves).
    struct Ordered {
        OrderedPoints pts;
        uint64_t plain[17];  // r, g, b and count in 16-bit fields, as packed_
    };

    Candidate BestSplit(bool threeColour) const {
        // The order does not depend on the mode: a second fit of the block reuses it.
        if (!ordered_) OrderPoints(&order_), ordered_ = true;
        const Ordered& o = order_;
        int splitI = 0, splitJ = 0, splitK = 0;
        if (threeColour) {
            ThreeColourSplit(o.pts, &splitI, &splitK);
            splitJ = splitI;
        } else if (!FourColourSplit(o.pts, &splitI, &splitJ, &splitK)) {
            return AxisEnds(false);
        }
        return PlaceRuns(o, splitI, splitJ, splitK, threeColour);
    }

    void OrderPoints(Ordered* o) const {
        // Order the pixels along the axis, identical colours next to each other; the pixels that
        // do not count sort last. Every key ends in its pixel's number, so no two are equal.
        uint64_t keys[16];
        for (int i = 0; i < 16; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &t_[i], 4);
            const uint64_t along = bits >> 31 ? ~bits : bits | 0x80000000u;  // float order as integers
            const uint64_t colour = static_cast<uint64_t>((b_.Value(0, i) << 16) | (b_.Value(1, i) << 8) | b_.Value(2, i));
            keys[i] = ((b_.fit >> i & 1) ? (along << 32) | (colour << 4) : ~uint64_t{15}) | static_cast<uint64_t>(i);
        }
        k_.sortKeys(keys);
        // Identical colours become one point with a count.
        const int n = b_.count;
        OrderedPoints& pts = o->pts;
        uint64_t (&plain)[17] = o->plain;
        int points = 0;
        float sum[3] = {0, 0, 0};
        uint64_t run = 0;
        pts.r[0] = pts.g[0] = pts.b[0] = pts.count[0] = 0;
        plain[0] = 0;
        for (int at = 0; at < n; ++at) {
            const int p = static_cast<int>(keys[at] & 15);
            if (at == 0 || (keys[at] >> 4) != (keys[at - 1] >> 4)) ++points;
            for (int ch = 0; ch < 3; ++ch) sum[ch] += weighted_[ch][p];
            run += packed_[p];
            plain[points] = run;
            pts.r[points] = sum[0], pts.g[points] = sum[1], pts.b[points] = sum[2];
            pts.count[points] = static_cast<float>(at + 1);
        }
        pts.n = points;
        pts.total = static_cast<float>(n);
        for (int k = points + 1; k <= points + 8; ++k) {  // read, never used, by the last SIMD step
            pts.r[k] = sum[0], pts.g[k] = sum[1], pts.b[k] = sum[2], pts.count[k] = pts.total;
        }
        for (int k = 0; k <= points + 8; ++k) pts.count9sq[k] = 9.0f * pts.count[k] * pts.count[k];
    }

    Candidate PlaceRuns(const Ordered& o, int splitI, int splitJ, int splitK, bool threeColour) const {
        // The runs of the split in order. With fewer than four the continuous error is the same
        // wherever they sit in the palette, but the error on the grid is not, so every placement
        // that keeps their order is tried (a run at a third of a far endpoint lies on a finer grid).
        // Three-colour splits keep their own places: 0, the mean (in place of 2/3) and 1.
        const int bounds[5] = {0, splitI, splitJ, splitK, o.pts.n};
        int runFrom[4], runTo[4], runSlot[4], runs = 0;
        for (int r = 0; r < 4; ++r) {
            if (bounds[r] < bounds[r + 1]) runFrom[runs] = bounds[r], runTo[runs] = bounds[r + 1], runSlot[runs++] = r;
        }
        static constexpr uint8_t kFourIndex[4] = {1, 3, 2, 0};  // palette entry of each slot
        static constexpr uint8_t kThreeIndex[4] = {1, 2, 2, 0};
        static constexpr uint8_t kPlacements[5][6] = {{}, {}, {0x3, 0x5, 0x9, 0x6, 0xA, 0xC}, {0x7, 0xB, 0xD, 0xE}, {0xF}};
        static constexpr int kPlacementCount[5] = {0, 0, 6, 4, 1};
        int original = 0;
        for (int r = 0; r < runs; ++r) original |= 1 << runSlot[r];
        Candidate best;
        const int tries = threeColour ? 1 : kPlacementCount[runs];
        for (int t = 0; t < tries; ++t) {
            // The placement's bits are the slots used; the runs take them in order.
            const int placement = threeColour ? original : kPlacements[runs][t];
            uint64_t entry[4] = {0, 0, 0, 0};
            for (int r = 0, slot = 0; r < runs; ++slot) {
                if (!(placement >> slot & 1)) continue;
                const int index = threeColour ? kThreeIndex[slot] : kFourIndex[slot];
                entry[index] += o.plain[runTo[r]] - o.plain[runFrom[r]];  // a run's own sums: no field borrows
                ++r;
            }
            Candidate c;
            c.threeColour = threeColour;
            if (!SolveEnds(Unpack(entry), threeColour, &c.ends)) continue;
            Evaluate(&c);
            if (c.error < best.error) best = c;
        }
        if (best.error == ~0u) return AxisEnds(threeColour);
        return best;
    }

    // Four runs (0, 1/3, 2/3 and 1 of the first endpoint). Many points are searched on every other
    // boundary first, then around the best split at full resolution while that moves.
    bool FourColourSplit(const OrderedPoints& pts, int* splitI, int* splitJ, int* splitK) const {
        constexpr int kCoarseAbove = 8;  // points searched in full
        if (pts.n <= kCoarseAbove) {
            const int32_t id = k_.partitionSearch(pts, PartitionRange{0, pts.n, 0, pts.n, 0, pts.n});
            if (id < 0) return false;
            *splitI = id >> 10, *splitJ = (id >> 5) & 31, *splitK = id & 31;
            return true;
        }
        // Coarse boundary q sits at 2q (the last at n).
        int32_t id = k_.coarseSearch(pts);
        if (id < 0) return false;
        int i = std::min(2 * (id >> 10), pts.n), j = std::min(2 * ((id >> 5) & 31), pts.n), k = std::min(2 * (id & 31), pts.n);
        for (int round = 0; round < 3; ++round) {
            const PartitionRange near{std::max(0, i - 1), std::min(pts.n, i + 1), std::max(0, j - 1),
                                      std::min(pts.n, j + 1), std::max(0, k - 1), std::min(pts.n, k + 1)};
            id = k_.partitionSearch(pts, near);
            if (id < 0) break;
            const int ni = id >> 10, nj = (id >> 5) & 31, nk = id & 31;
            if (ni == i && nj == j && nk == k) break;
            i = ni, j = nj, k = nk;
        }
        *splitI = i, *splitJ = j, *splitK = k;
        return true;
    }

    // Three runs (0, 1/2 and 1 of the first endpoint): few enough to search here.
    static void ThreeColourSplit(const OrderedPoints& pts, int* bestI, int* bestK) {
        double bestYy = 0, bestDet = 1;
        *bestI = 0, *bestK = pts.n;
        for (int i = 0; i <= pts.n; ++i) {
            for (int k = i; k <= pts.n; ++k) {
                const double r = pts.r[i] + pts.r[k], g = pts.g[i] + pts.g[k], b = pts.b[i] + pts.b[k];
                const double yy = r * r + g * g + b * b;
                const double aa = 4.0 * pts.total - pts.count[i] - 3.0 * pts.count[k];
                const double bb = 3.0 * pts.count[i] + pts.count[k];
                const double ab = pts.count[k] - pts.count[i];
                const double det = aa * bb - ab * ab;
                if (det > 0 && yy * bestDet > bestYy * det) bestYy = yy, bestDet = det, *bestI = i, *bestK = k;
            }
        }
    }

    const Block& b_;
    const BlockKernels& k_;
    mutable Ordered order_;
    mutable bool ordered_ = false;
    float mean_[3] = {0, 0, 0};
    float axis_[3] = {0, 0, 0};
    float t_[16];            // position of each pixel along the axis
    float weighted_[3][16];  // centred colours scaled by the square roots of the weights
    uint64_t packed_[16];    // the counting pixels' r, g, b and 1 in 16-bit fields; 0 for the others
    uint64_t packedTotal_ = 0;
};

bool AllOpaque(const uint8_t* rgba) {
    unsigned high = 0x80;  // alpha 128 or more: its top bit set
    for (int i = 0; i < 16; ++i) high &= rgba[4 * i + 3];
    return high != 0;
}

// Lays out the block; true when the pixels that count share one colour.
bool Gather(const uint8_t* rgba, uint32_t mask, bool transparency, const BlockKernels& kernels, Block* b) {
    if (mask == 0xFFFF && (!transparency || AllOpaque(rgba))) {
        b->fit = 0xFFFF, b->count = 16;
        return kernels.loadPixels(rgba, &b->px);
    }
    int firstFit = -1;
    for (int i = 0; i < 16; ++i) {
        if (!(mask >> i & 1)) continue;
        if (transparency && rgba[4 * i + 3] < 128) {
            b->transparent |= 1u << i;
        } else {
            b->fit |= 1u << i;
            if (firstFit < 0) firstFit = i;
        }
    }
    b->count = __builtin_popcount(b->fit);
    for (int i = 0; i < 16; ++i) {
        // Pixels that do not count copy one that does, so they never widen a range.
        const int from = (b->fit >> i & 1) || firstFit < 0 ? i : firstFit;
        b->px.rg[2 * i] = rgba[4 * from];
        b->px.rg[2 * i + 1] = rgba[4 * from + 1];
        b->px.b0[2 * i] = rgba[4 * from + 2];
        b->px.b0[2 * i + 1] = 0;
        b->px.valid[i] = (b->fit >> i & 1) ? -1 : 0;
    }
    if (b->count == 0) return false;
    const int f = __builtin_ctz(b->fit);
    int32_t differ = 0;
    for (int i = 0; i < 16; ++i) {
        differ |= (b->px.rg[2 * i] ^ b->px.rg[2 * f]) | (b->px.rg[2 * i + 1] ^ b->px.rg[2 * f + 1]) | (b->px.b0[2 * i] ^ b->px.b0[2 * f]);
    }
    return differ == 0;
}

}  // namespace

void EncodeColourBlock(const uint8_t* rgba, uint32_t mask, bool threeColour, bool highQuality,
                       const BlockKernels& kernels, uint8_t out[8]) {
    if (!highQuality && !threeColour && mask == 0xFFFF) {
        FastFourColour(rgba, kernels, out);
        return;
    }
    Block b;
    const bool oneColour = Gather(rgba, mask, threeColour, kernels, &b);
    if (b.count == 0) {  // all transparent
        WriteLe16(out, 0);
        WriteLe16(out + 2, 0);
        std::memset(out + 4, 0xFF, 4);
        return;
    }
    // With transparent pixels only the three-colour mode can hold the block.
    const bool mustUseThree = b.transparent != 0;
    Candidate best;
    if (oneColour) {
        const int f = __builtin_ctz(b.fit);
        const int32_t rgb[3] = {b.Value(0, f), b.Value(1, f), b.Value(2, f)};
        best = SingleColour(rgb, mustUseThree);
        if (threeColour && !mustUseThree) {
            const Candidate three = SingleColour(rgb, true);
            if (three.error < best.error) best = three;
        }
    } else {
        const Fitter fitter(b, kernels);
        best = fitter.Fit(mustUseThree, highQuality);
        if (threeColour && !mustUseThree && best.error != 0) {
            const Candidate three = fitter.Fit(true, highQuality);
            if (three.error < best.error) best = three;
        }
    }
    WriteBlock(best, b.transparent, out);
}

}  // namespace dxt
