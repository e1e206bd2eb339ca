// Colour half of a block. The lower setting takes endpoints at the extremes of the pixels along
// their principal axis and gives each pixel its nearest palette entry. High quality also searches
// the splits of the pixels, ordered along that axis, into the four palette runs for the least
// continuous least-squares error (on every other boundary first, then around the best split at
// full resolution), places the runs of the best split on the palette in every order-keeping way
// and solves each placement on the 5:6:5 grid. From the best of those and of the axis extremes it
// alternates two exact steps while the error falls: the best grid endpoints for fixed indices
// (channel by channel, as the error splits by channel) and the nearest palette entries for fixed
// endpoints. A block of one colour takes its endpoints from exact tables. The error is the sum of
// squared channel differences, weighted as block_kernels.h says.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/dxt_block.h"
#include "encoder/own_block.h"
#include "encoder/quantise_tables.h"

namespace dxt {
namespace {

// Endpoints on the 5:6:5 grid: r0, g0, b0, r1, g1, b1.
struct Ends {
    int v[6];
    bool operator==(const Ends& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
};

constexpr int kTop[6] = {31, 63, 31, 31, 63, 31};
constexpr float kSqrtWeightF[3] = {8.0f, 8.0f, 8.0f};  // square roots of kWeightR, G, B
static_assert(kWeightR == 64 && kWeightG == 64 && kWeightB == 64, "kSqrtWeightF must follow the weights");
constexpr int kWeight4[4] = {3, 0, 2, 1};  // thirds of the first endpoint in each palette entry
constexpr int kWeight3[4] = {2, 0, 1, 0};  // halves, three-colour mode

uint16_t Pack(const int* rgb) { return static_cast<uint16_t>((rgb[0] << 11) | (rgb[1] << 5) | rgb[2]); }

int Quantise(float value, int ch) {
    const float clamped = value < 0.0f ? 0.0f : value > 255.0f ? 255.0f : value;
    const int v = static_cast<int>(clamped + 0.5f);
    return ch == 1 ? kNearest6[v] : kNearest5[v];
}

struct Block {
    ColourPixels px;
    int32_t c[3][16];  // channel, pixel
    uint32_t fit = 0;          // pixels that count
    uint32_t transparent = 0;  // pixels that get the transparent index
    int count = 0;
};

struct Candidate {
    Ends ends;
    bool threeColour = false;
    uint32_t error = ~0u;
    uint8_t indices[16];
};

// Error and indices of the endpoints; a three-colour palette never offers its black entry.
void Evaluate(const ColourPixels& px, const BlockKernels& kernels, Candidate* c) {
    const int* v = c->ends.v;
    int16_t palette[4][3] = {
        {static_cast<int16_t>(Expand5(v[0])), static_cast<int16_t>(Expand6(v[1])), static_cast<int16_t>(Expand5(v[2]))},
        {static_cast<int16_t>(Expand5(v[3])), static_cast<int16_t>(Expand6(v[4])), static_cast<int16_t>(Expand5(v[5]))},
    };
    if (c->threeColour) {
        palette[2][0] = kBlend5Half[v[0]][v[3]], palette[2][1] = kBlend6Half[v[1]][v[4]];
        palette[2][2] = kBlend5Half[v[2]][v[5]];
        std::memcpy(palette[3], palette[0], sizeof palette[0]);
    } else {
        palette[2][0] = kBlend5Third[v[0]][v[3]], palette[2][1] = kBlend6Third[v[1]][v[4]];
        palette[2][2] = kBlend5Third[v[2]][v[5]];
        palette[3][0] = kBlend5Third[v[3]][v[0]], palette[3][1] = kBlend6Third[v[4]][v[1]];
        palette[3][2] = kBlend5Third[v[5]][v[2]];
    }
    c->error = kernels.colourIndices(px, palette, c->indices);
}

// Mean and principal axis (in the weight-scaled space) of the valid pixels, from their moments.
void PrincipalAxis(const int32_t moments[9], int count, float mean[3], float axis[3]) {
    const int32_t r = moments[0], g = moments[1], b = moments[2];
    const float n = static_cast<float>(count);
    mean[0] = static_cast<float>(r) / n, mean[1] = static_cast<float>(g) / n, mean[2] = static_cast<float>(b) / n;
    // count^2 times the covariance, of the weight-scaled colours.
    const float rr = static_cast<float>(count * moments[3] - r * r) * kWeightR;
    const float rg = static_cast<float>(count * moments[4] - r * g) * (kSqrtWeightF[0] * kSqrtWeightF[1]);
    const float rb = static_cast<float>(count * moments[5] - r * b) * (kSqrtWeightF[0] * kSqrtWeightF[2]);
    const float gg = static_cast<float>(count * moments[6] - g * g) * kWeightG;
    const float gb = static_cast<float>(count * moments[7] - g * b) * (kSqrtWeightF[1] * kSqrtWeightF[2]);
    const float bb = static_cast<float>(count * moments[8] - b * b) * kWeightB;
    // Power iteration from the row of the largest variance.
    float x = rr, y = rg, z = rb, top = rr;
    if (gg > rr && gg >= bb) {
        x = rg, y = gg, z = gb, top = gg;
    } else if (bb > rr && bb > gg) {
        x = rb, y = gb, z = bb, top = bb;
    }
    if (top > 0) {
        // Scaled by the largest variance the matrix has entries of at most one and eigenvalues of at
        // most three, so four steps need no normalising.
        const float s = 1.0f / top;
        const float m[6] = {rr * s, rg * s, rb * s, gg * s, gb * s, bb * s};
        x *= s, y *= s, z *= s;
        for (int iteration = 0; iteration < 4; ++iteration) {
            const float nx = m[0] * x + m[1] * y + m[2] * z;
            const float ny = m[1] * x + m[3] * y + m[4] * z;
            const float nz = m[2] * x + m[4] * y + m[5] * z;
            x = nx, y = ny, z = nz;
        }
    }
    axis[0] = x, axis[1] = y, axis[2] = z;
}

class Fitter {
public:
    Fitter(const Block& block, const BlockKernels& kernels) : b_(block), k_(kernels) { FindAxis(); }

    Candidate Fit(bool threeColour, bool highQuality) const {
        Candidate best = AxisEnds(threeColour);
        if (!highQuality) return best;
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
        EntrySums s;
        for (int i = 0; i < 16; ++i) {
            const int32_t in = b_.fit >> i & 1;
            const int k = c.indices[i];
            s.count[k] += in;
            s.sum[k][0] += b_.c[0][i] * in, s.sum[k][1] += b_.c[1][i] * in, s.sum[k][2] += b_.c[2][i] * in;
        }
        return s;
    }

    // Least-squares endpoints for the indices, on the grid; false when all share one index.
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
                const float expanded = static_cast<float>(ch == 1 ? Expand6(nearest) : Expand5(nearest));
                lo[k] = expanded > v ? std::max(0, nearest - 1) : nearest;
                hi[k] = expanded > v ? nearest : std::min(top, nearest + 1);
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
        const int aLo = lo[ch], aHi = hi[ch], bLo = lo[3 + ch], bHi = hi[3 + ch];
        int32_t termB[3];
        for (int b = bLo; b <= bHi; ++b) termB[b - bLo] = endTerm(expand(b), c1, s1);
        for (int a = aLo; a <= aHi; ++a) {
            const int32_t termA = endTerm(expand(a), c0, s0);
            for (int b = bLo; b <= bHi; ++b) {
                const int32_t e = termA + termB[b - bLo] + blendTerm(a, b);
                if (e < bestError) bestError = e, bestA = a, bestB = b;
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
            *best = next;
        }
    }

    void FindAxis() {
        int32_t moments[9];
        k_.moments(b_.px, moments);
        PrincipalAxis(moments, b_.count, mean_, axis_);
        for (int ch = 0; ch < 3; ++ch) {
            const float mean = mean_[ch], scale = kSqrtWeightF[ch];
            const int32_t* in = b_.c[ch];
            float* out = weighted_[ch];
            for (int i = 0; i < 16; ++i) out[i] = (static_cast<float>(in[i]) - mean) * scale;
        }
        for (int i = 0; i < 16; ++i) {
            float t = weighted_[0][i] * axis_[0];
            t += weighted_[1][i] * axis_[1];
            t_[i] = t + weighted_[2][i] * axis_[2];
        }
    }

    // Endpoints at the extremes of the pixels along their principal axis.
    Candidate AxisEnds(bool threeColour) const {
        float lo = 0, hi = 0;
        bool first = true;
        for (int i = 0; i < 16; ++i) {
            if (!(b_.fit >> i & 1)) continue;
            if (first || t_[i] < lo) lo = t_[i];
            if (first || t_[i] > hi) hi = t_[i];
            first = false;
        }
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

    // The best split of the ordered pixels into palette runs, then the exact descent from it.
    Candidate BestSplit(bool threeColour) const {
        // Order the pixels along the axis (identical colours next to each other).
        int order[16], n = 0;
        uint32_t key[16];
        for (int i = 0; i < 16; ++i) {
            if (!(b_.fit >> i & 1)) continue;
            key[i] = static_cast<uint32_t>((b_.c[0][i] << 16) | (b_.c[1][i] << 8) | b_.c[2][i]);
            int at = n++;
            for (; at > 0; --at) {
                const int q = order[at - 1];
                if (t_[q] < t_[i] || (t_[q] == t_[i] && key[q] <= key[i])) break;
                order[at] = q;
            }
            order[at] = i;
        }
        // Identical colours become one point with a count.
        OrderedPoints pts;
        int pointOf[16];
        int points = 0;
        float sum[3] = {0, 0, 0};
        pts.r[0] = pts.g[0] = pts.b[0] = pts.count[0] = 0;
        for (int at = 0; at < n; ++at) {
            const int p = order[at];
            if (at == 0 || key[p] != key[order[at - 1]]) ++points;
            pointOf[p] = points - 1;
            for (int ch = 0; ch < 3; ++ch) sum[ch] += weighted_[ch][p];
            pts.r[points] = sum[0], pts.g[points] = sum[1], pts.b[points] = sum[2];
            pts.count[points] = static_cast<float>(at + 1);
        }
        pts.n = points;
        pts.total = static_cast<float>(n);
        for (int k = points + 1; k <= points + 8; ++k) {  // read, never used, by the last SIMD step
            pts.r[k] = sum[0], pts.g[k] = sum[1], pts.b[k] = sum[2], pts.count[k] = pts.total;
        }
        for (int k = 0; k <= points + 8; ++k) pts.count9sq[k] = 9.0f * pts.count[k] * pts.count[k];

        int splitI = 0, splitJ = 0, splitK = 0;
        if (threeColour) {
            ThreeColourSplit(pts, &splitI, &splitK);
            splitJ = splitI;
        } else if (!FourColourSplit(pts, &splitI, &splitJ, &splitK)) {
            return AxisEnds(false);
        }
        // The runs of the split in order. With fewer than four the continuous error is the same
        // wherever they sit in the palette, but the error on the grid is not, so every placement
        // that keeps their order is tried (a run at a third of a far endpoint lies on a finer grid).
        // Three-colour splits keep their own places: 0, the mean (in place of 2/3) and 1.
        const int bounds[5] = {0, splitI, splitJ, splitK, pts.n};
        int runEnd[4], runSlot[4], runs = 0;
        for (int r = 0; r < 4; ++r) {
            if (bounds[r] < bounds[r + 1]) runEnd[runs] = bounds[r + 1], runSlot[runs++] = r;
        }
        static constexpr uint8_t kFourIndex[4] = {1, 3, 2, 0};   // palette entry of each slot
        static constexpr uint8_t kThreeIndex[4] = {1, 2, 2, 0};
        int original = 0;
        for (int r = 0; r < runs; ++r) original |= 1 << runSlot[r];
        Candidate best;
        for (int placement = 1; placement < 16; ++placement) {
            // The placement's bits are the slots used; the runs take them in order.
            if (threeColour ? placement != original : __builtin_popcount(placement) != runs) continue;
            int slotOfRun[4];
            for (int r = 0, slot = 0; r < runs; ++slot) {
                if (placement >> slot & 1) slotOfRun[r++] = slot;
            }
            Candidate c;
            c.threeColour = threeColour;
            std::memset(c.indices, 0, sizeof c.indices);
            for (int i = 0; i < 16; ++i) {
                if (!(b_.fit >> i & 1)) continue;
                int r = 0;
                while (pointOf[i] >= runEnd[r]) ++r;
                c.indices[i] = threeColour ? kThreeIndex[slotOfRun[r]] : kFourIndex[slotOfRun[r]];
            }
            const EntrySums sums = SumsOf(c);
            if (!SolveEnds(sums, threeColour, &c.ends)) continue;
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
        PartitionLanes lanes;
        if (pts.n <= kCoarseAbove) {
            k_.partitionSearch(pts, PartitionRange{0, pts.n, 0, pts.n, 0, pts.n}, &lanes);
            const int32_t id = BestPartition(lanes);
            if (id < 0) return false;
            *splitI = id >> 10, *splitJ = (id >> 5) & 31, *splitK = id & 31;
            return true;
        }
        OrderedPoints coarse;
        const int m = (pts.n + 1) / 2;  // coarse boundary q sits at 2q (the last at n)
        for (int q = 0; q <= m + 8; ++q) {
            const int from = std::min(2 * q, pts.n);
            coarse.r[q] = pts.r[from], coarse.g[q] = pts.g[from], coarse.b[q] = pts.b[from];
            coarse.count[q] = pts.count[from], coarse.count9sq[q] = pts.count9sq[from];
        }
        coarse.n = m;
        coarse.total = pts.total;
        k_.partitionSearch(coarse, PartitionRange{0, m, 0, m, 0, m}, &lanes);
        int32_t id = BestPartition(lanes);
        if (id < 0) return false;
        int i = std::min(2 * (id >> 10), pts.n), j = std::min(2 * ((id >> 5) & 31), pts.n), k = std::min(2 * (id & 31), pts.n);
        for (int round = 0; round < 3; ++round) {
            const PartitionRange near{std::max(0, i - 1), std::min(pts.n, i + 1), std::max(0, j - 1),
                                      std::min(pts.n, j + 1), std::max(0, k - 1), std::min(pts.n, k + 1)};
            k_.partitionSearch(pts, near, &lanes);
            id = BestPartition(lanes);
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
    float mean_[3] = {0, 0, 0};
    float axis_[3] = {0, 0, 0};
    float t_[16];            // position of each pixel along the axis
    float weighted_[3][16];  // centred colours scaled by the square roots of the weights
};

// One colour: endpoints from the tables, every pixel on palette entry 2.
Candidate SingleColour(const int32_t* rgb, bool threeColour) {
    Candidate c;
    c.threeColour = threeColour;
    const SingleFit fits[3] = {
        threeColour ? kSingleFit5Half[rgb[0]] : kSingleFit5Third[rgb[0]],
        threeColour ? kSingleFit6Half[rgb[1]] : kSingleFit6Third[rgb[1]],
        threeColour ? kSingleFit5Half[rgb[2]] : kSingleFit5Third[rgb[2]],
    };
    static constexpr uint32_t kWeights[3] = {kWeightR, kWeightG, kWeightB};
    c.error = 0;
    for (int ch = 0; ch < 3; ++ch) {
        c.ends.v[ch] = fits[ch].first;
        c.ends.v[3 + ch] = fits[ch].second;
        c.error += kWeights[ch] * fits[ch].error * fits[ch].error;
    }
    std::memset(c.indices, 2, sizeof c.indices);
    return c;
}

void WriteBlock(const Candidate& c, uint32_t transparent, uint8_t out[8]) {
    uint16_t c0 = Pack(c.ends.v), c1 = Pack(c.ends.v + 3);
    uint8_t indices[16];
    std::memcpy(indices, c.indices, 16);
    if (c.threeColour && c0 > c1) {
        std::swap(c0, c1);
        for (uint8_t& i : indices) i = i < 2 ? i ^ 1 : i;
    }
    for (int i = 0; transparent != 0 && i < 16; ++i) {
        if (transparent >> i & 1) indices[i] = 3;
    }
    WriteLe16(out, c0);
    WriteLe16(out + 2, c1);
    for (int row = 0; row < 4; ++row) {
        uint32_t w;  // four indices, one a byte, become one byte of two-bit fields
        std::memcpy(&w, indices + 4 * row, 4);
        out[4 + row] = static_cast<uint8_t>((w & 0x3) | ((w >> 6) & 0xC) | ((w >> 12) & 0x30) | ((w >> 18) & 0xC0));
    }
    if (!c.threeColour) MakeFourColour(out);
}

void Gather(const uint8_t* rgba, uint32_t mask, bool transparency, Block* b) {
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
        for (int ch = 0; ch < 3; ++ch) b->c[ch][i] = rgba[4 * from + ch];
        b->px.rg[2 * i] = static_cast<int16_t>(b->c[0][i]);
        b->px.rg[2 * i + 1] = static_cast<int16_t>(b->c[1][i]);
        b->px.b0[2 * i] = static_cast<int16_t>(b->c[2][i]);
        b->px.b0[2 * i + 1] = 0;
        b->px.valid[i] = (b->fit >> i & 1) ? -1 : 0;
    }
}

bool OneColour(const Block& b) {
    const int f = __builtin_ctz(b.fit);
    int32_t differ = 0;
    for (int i = 0; i < 16; ++i) differ |= (b.c[0][i] ^ b.c[0][f]) | (b.c[1][i] ^ b.c[1][f]) | (b.c[2][i] ^ b.c[2][f]);
    return differ == 0;
}

// The lower setting on a whole four-colour block: endpoints at the extremes along the principal
// axis, measured through an integer copy of the axis.
void FastFourColour(const uint8_t* rgba, const BlockKernels& kernels, uint8_t out[8]) {
    ColourPixels px;
    if (kernels.loadPixels(rgba, &px)) {
        const int32_t rgb[3] = {rgba[0], rgba[1], rgba[2]};
        WriteBlock(SingleColour(rgb, false), 0, out);
        return;
    }
    int32_t moments[9];
    kernels.moments(px, moments);
    float mean[3], axis[3];
    PrincipalAxis(moments, 16, mean, axis);
    float scaled[3], largest = 0;
    for (int ch = 0; ch < 3; ++ch) {
        scaled[ch] = axis[ch] * kSqrtWeightF[ch];
        largest = std::max(largest, std::fabs(scaled[ch]));
    }
    int16_t step[3];
    float along = 0, meanAlong = 0, direction[3];
    for (int ch = 0; ch < 3; ++ch) {
        step[ch] = static_cast<int16_t>(std::lrint(scaled[ch] * (4096.0f / largest)));
        direction[ch] = axis[ch] / kSqrtWeightF[ch];
        along += static_cast<float>(step[ch]) * direction[ch];
        meanAlong += static_cast<float>(step[ch]) * mean[ch];
    }
    int32_t lo, hi;
    kernels.axisRange(px, step, &lo, &hi);
    Candidate c;
    for (int ch = 0; ch < 3; ++ch) {
        c.ends.v[ch] = Quantise(mean[ch] + (static_cast<float>(hi) - meanAlong) / along * direction[ch], ch);
        c.ends.v[3 + ch] = Quantise(mean[ch] + (static_cast<float>(lo) - meanAlong) / along * direction[ch], ch);
    }
    Evaluate(px, kernels, &c);
    WriteBlock(c, 0, out);
}

}  // namespace

void EncodeColourBlock(const uint8_t* rgba, uint32_t mask, bool threeColour, bool highQuality,
                       const BlockKernels& kernels, uint8_t out[8]) {
    if (!highQuality && !threeColour && mask == 0xFFFF) {
        FastFourColour(rgba, kernels, out);
        return;
    }
    Block b;
    Gather(rgba, mask, threeColour, &b);
    if (b.count == 0) {  // all transparent
        WriteLe16(out, 0);
        WriteLe16(out + 2, 0);
        std::memset(out + 4, 0xFF, 4);
        return;
    }
    // With transparent pixels only the three-colour mode can hold the block.
    const bool mustUseThree = b.transparent != 0;
    Candidate best;
    if (OneColour(b)) {
        const int f = __builtin_ctz(b.fit);
        const int32_t rgb[3] = {b.c[0][f], b.c[1][f], b.c[2][f]};
        best = SingleColour(rgb, mustUseThree);
        if (threeColour && !mustUseThree) {
            const Candidate three = SingleColour(rgb, true);
            if (three.error < best.error) best = three;
        }
    } else {
        const Fitter fitter(b, kernels);
        best = fitter.Fit(mustUseThree, highQuality);
        if (threeColour && !mustUseThree) {
            const Candidate three = fitter.Fit(true, highQuality);
            if (three.error < best.error) best = three;
        }
    }
    WriteBlock(best, b.transparent, out);
}

}  // namespace dxt
