// BC4 fit: the low setting is the DXT5 alpha fit as it stands; the high one scores a grid of
// starts about the values' extremes (thirty-two pairs in one kernel call), walks the best two by a
// least-squares solve and every pair within two of their ends (one call each), and does the same
// for six values where values lie near 0 or 255, which lands within a few hundredths of a dB of
// trying every endpoint pair on real textures.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/bc4_kernels.h"
#include "encoder/bc_blocks.h"
#include "encoder/dxt_block.h"
#include "encoder/own_block.h"

namespace bc {
namespace {

struct Fit {
    int a0 = 0, a1 = 0;
    uint32_t error = ~0u;
    uint8_t indices[16] = {};
};

class Bc4Fitter {
public:
    Bc4Fitter(const dxt::AlphaPixels& px, const dxt::BlockKernels& k, const Bc4Kernels& k4)
        : px_(px), k_(k), k4_(k4) {
        for (int i = 0; i < 16; ++i) values_[i] = static_cast<uint8_t>(px.a[i]);
    }

    static bool Valid(int a0, int a1, bool eight) {
        return a0 >= 0 && a0 <= 255 && a1 >= 0 && a1 <= 255 && (a0 > a1) == eight;
    }

    // Errors of up to kBc4PairBatch end pairs at once.
    void Errors(const uint8_t (*pairs)[2], int count, uint32_t errors[]) const {
        k4_.pairErrors(values_, pairs, count, errors);
    }

    void Indices(Fit* f) const {
        uint8_t palette[8];
        dxt::AlphaPalette(f->a0, f->a1, palette);
        f->error = k_.alphaIndices(px_, palette, f->indices);
    }

    // Least-squares ends for the fit's indices, rounded and clamped; false if the indices give none.
    bool LeastSquares(bool eight, const Fit& fit, int* a0, int* a1) const {
        const int divisor = eight ? 7 : 5;
        // Weights of a0 and of a1 per index (none for the six-value mode's 0 and 255).
        static constexpr int kA[2][8] = {{5, 0, 4, 3, 2, 1, 0, 0}, {7, 0, 6, 5, 4, 3, 2, 1}};
        static constexpr int kB[2][8] = {{0, 5, 1, 2, 3, 4, 0, 0}, {0, 7, 1, 2, 3, 4, 5, 6}};
        const int* wa = kA[eight], *wb = kB[eight];
        int64_t aa = 0, bb = 0, ab = 0, ax = 0, bx = 0;
        for (int i = 0; i < 16; ++i) {
            const int a = wa[fit.indices[i]], b = wb[fit.indices[i]];
            aa += a * a, bb += b * b, ab += a * b, ax += a * px_.a[i], bx += b * px_.a[i];
        }
        const int64_t det = aa * bb - ab * ab;
        if (det == 0) return false;
        const double scale = static_cast<double>(divisor) / static_cast<double>(det);
        auto nearest = [](double x) { return x >= 0 ? static_cast<int>(x + 0.5) : -static_cast<int>(0.5 - x); };
        *a0 = std::clamp(nearest(static_cast<double>(bb * ax - ab * bx) * scale), 0, 255);
        *a1 = std::clamp(nearest(static_cast<double>(aa * bx - ab * ax) * scale), 0, 255);
        return true;
    }

private:
    const dxt::AlphaPixels& px_;
    const dxt::BlockKernels& k_;
    const Bc4Kernels& k4_;
    uint8_t values_[16];
};

// Up to kBc4PairBatch end pairs of one mode, scored together (a pair offered twice only takes
// a lane more).
struct Batch {
    uint8_t pairs[kBc4PairBatch][2];
    int count = 0;
    void Add(int a0, int a1, bool eight) {
        if (count == kBc4PairBatch || !Bc4Fitter::Valid(a0, a1, eight)) return;
        pairs[count][0] = static_cast<uint8_t>(a0), pairs[count++][1] = static_cast<uint8_t>(a1);
    }
};

// The two best distinct pairs of one batch, best first (the earlier of equal errors first).
struct Best2 {
    struct Scored {
        int a0 = 0, a1 = 0;
        uint32_t error = ~0u;
    } top[2];
    void Score(const Bc4Fitter& fitter, const Batch& batch) {
        if (batch.count == 0) return;
        uint32_t errors[kBc4PairBatch];
        fitter.Errors(batch.pairs, batch.count, errors);
        // Keys of error then lane, so that plain minima (no branches) find both.
        uint64_t first = ~uint64_t{0}, second = ~uint64_t{0};
        for (int n = 0; n < batch.count; ++n) first = std::min(first, static_cast<uint64_t>(errors[n]) << 5 | n);
        const int f = static_cast<int>(first & 31);
        for (int n = 0; n < batch.count; ++n) {
            const bool same = batch.pairs[n][0] == batch.pairs[f][0] && batch.pairs[n][1] == batch.pairs[f][1];
            second = std::min(second, same ? ~uint64_t{0} : static_cast<uint64_t>(errors[n]) << 5 | n);
        }
        top[0] = {batch.pairs[f][0], batch.pairs[f][1], errors[f]};
        if (second != ~uint64_t{0}) {
            const int s = static_cast<int>(second & 31);
            top[1] = {batch.pairs[s][0], batch.pairs[s][1], errors[s]};
        }
    }
};

// Pairs near ends (e0 the greater end of eight values, or the lesser of six): each end moved
// inward or out by fractions of the palette's step. The best ends mostly sit within half a step
// inside the values' extremes, or a step or more past them when the values sit on the steps of a
// wider palette; the combinations of both ends far out are left (32 pairs).
void AddGrid(int e0, int e1, bool eight, Batch* batch) {
    static constexpr int kIn[6] = {0, 1, 2, -1, -4, -6};   // e0 inward in quarter steps
    static constexpr int kOut[6] = {0, 1, 2, -1, -3, -5};  // e1 inward in quarter steps
    const int sign = eight ? -1 : 1;  // the direction from e0 toward e1
    const int span = std::abs(e1 - e0), steps = eight ? 7 : 5;
    // Each end's distinct offsets (quarter steps rounded half away from zero), with the index of
    // the offset they came from; on narrow spans several round alike.
    int offsets[2][6], from[2][6], counts[2] = {};
    for (int end = 0; end < 2; ++end) {
        for (int i = 0; i < 6; ++i) {
            const int q = end == 0 ? kIn[i] : kOut[i];
            const int num = std::abs(q) * span, den = 4 * steps;
            const int r = (2 * num + den) / (2 * den), offset = q < 0 ? -r : r;
            bool seen = false;
            for (int k = 0; k < counts[end]; ++k) seen |= offsets[end][k] == offset;
            if (!seen) offsets[end][counts[end]] = offset, from[end][counts[end]++] = i;
        }
    }
    for (int i = 0; i < counts[0]; ++i) {
        for (int j = 0; j < counts[1]; ++j) {
            if (from[0][i] >= 4 && from[1][j] >= 4) continue;
            batch->Add(e0 + sign * offsets[0][i], e1 - sign * offsets[1][j], eight);
        }
    }
}

// Walks from each of the two best starts (the second only within twice the first's error): the
// least-squares ends of its indices and every pair within two of its ends, scored at once; best
// of all kept in *best.
void WalkFromStarts(const Bc4Fitter& fitter, bool eight, const Best2& starts, Fit* best) {
    for (int k = 0; k < 2; ++k) {
        if (starts.top[k].error == ~0u || (k > 0 && starts.top[k].error > 2 * starts.top[0].error)) break;
        Fit start;
        start.a0 = starts.top[k].a0, start.a1 = starts.top[k].a1;
        fitter.Indices(&start);
        Batch batch;
        int l0, l1;
        if (fitter.LeastSquares(eight, start, &l0, &l1)) batch.Add(l0, l1, eight);
        for (int d0 = -2; d0 <= 2; ++d0) {
            for (int d1 = -2; d1 <= 2; ++d1) {
                if (d0 != 0 || d1 != 0) batch.Add(start.a0 + d0, start.a1 + d1, eight);
            }
        }
        Best2 walked;
        walked.Score(fitter, batch);
        if (walked.top[0].error < start.error) {
            start.a0 = walked.top[0].a0, start.a1 = walked.top[0].a1, start.error = walked.top[0].error;
        }
        if (start.error < best->error) *best = start;
    }
}

void Write(const Fit& f, uint8_t out[8]) { dxt::PackAlphaBlock(f.a0, f.a1, f.indices, out); }

}  // namespace

void EncodeBc4Block(const uint8_t rgba[64], int channel, bool high, dxt::SimdPath path, uint8_t out[8]) {
    // A BC4 block is a DXT5 alpha block: the alpha loader reads the channel moved into alpha.
    const dxt::BlockKernels& kernels = dxt::KernelsFor(path);
    uint8_t moved[64] = {};
    for (int i = 0; i < 16; ++i) moved[4 * i + 3] = rgba[4 * i + channel];
    if (!high) {
        dxt::EncodeAlphaDxt5(moved, 0xFFFF, false, kernels, out);
        return;
    }
    dxt::AlphaPixels px;
    int32_t range[4];
    kernels.loadAlpha(moved, &px, range);
    const int lo = range[0], hi = range[1];
    if (lo == hi) {
        out[0] = out[1] = static_cast<uint8_t>(lo);
        std::memset(out + 2, 0, 6);
        return;
    }
    int innerLo = range[2], innerHi = range[3];
    if (innerLo > innerHi) innerLo = innerHi = lo;
    const Bc4Fitter fitter(px, kernels, Bc4KernelsFor(path));
    if (hi - lo <= 7) {  // eight values one apart hold every value of the block
        Fit exact;
        exact.a1 = std::min(lo, 248), exact.a0 = exact.a1 + 7;
        fitter.Indices(&exact);
        Write(exact, out);
        return;
    }
    // Eight values: a grid of starts about the extremes, each of the best two walked.
    Fit best;
    Batch grid;
    AddGrid(hi, lo, true, &grid);
    Best2 starts;
    starts.Score(fitter, grid);
    WalkFromStarts(fitter, true, starts, &best);
    // Six values and 0 and 255 win only where values lie near 0 or 255: inner ranges that leave
    // out the least values (each closer to 0 than to the next) or the greatest (closer to 255),
    // then a grid about the best of them, each of whose best two is walked.
    if (lo <= 16 || hi >= 239) {
        uint8_t sorted[16];
        for (int i = 0; i < 16; ++i) sorted[i] = static_cast<uint8_t>(px.a[i]);
        std::sort(sorted, sorted + 16);
        Batch splits;
        splits.Add(innerLo, innerHi, false);
        for (int low = 0; low < 15; ++low) {
            if (low > 0 && 2 * sorted[low - 1] >= sorted[low]) continue;
            for (int high = 15; high > low; --high) {
                if (high < 15 && 2 * sorted[high + 1] - 255 <= sorted[high]) continue;
                splits.Add(sorted[low], sorted[high], false);
            }
        }
        Best2 split;
        split.Score(fitter, splits);
        if (split.top[0].error != ~0u) {
            Batch sixGrid;
            AddGrid(split.top[0].a0, split.top[0].a1, false, &sixGrid);
            Best2 sixStarts;
            sixStarts.Score(fitter, sixGrid);
            WalkFromStarts(fitter, false, sixStarts, &best);
        }
    }
    Fit chosen = best;
    fitter.Indices(&chosen);
    Write(chosen, out);
}

}  // namespace bc
