// BC4 fit: the low setting is the DXT5 alpha fit as it stands; the high one scores many starts at
// once (eight values between the extremes and up to a step inside them, six between inner ranges
// that leave values near 0 or 255 to the fixed entries, and wider palettes whose steps evenly
// spread values may sit on), then walks the best few of each mode downhill by least-squares
// solves and single steps, scored sixteen pairs at a time, which lands within a few hundredths of
// a dB of trying every endpoint pair on real textures.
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

    // Errors of up to 16 end pairs at once.
    void Errors(const uint8_t (*pairs)[2], int count, uint32_t errors[16]) const {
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
        int count[8] = {}, sum[8] = {};
        for (int i = 0; i < 16; ++i) ++count[fit.indices[i]], sum[fit.indices[i]] += px_.a[i];
        int64_t aa = 0, bb = 0, ab = 0, ax = 0, bx = 0;
        for (int index = 0; index < (eight ? 8 : 6); ++index) {  // not the six-value mode's 0 and 255
            const int a = index == 0 ? divisor : index == 1 ? 0 : divisor + 1 - index;
            const int b = divisor - a;
            aa += a * a * count[index], bb += b * b * count[index], ab += a * b * count[index];
            ax += a * sum[index], bx += b * sum[index];
        }
        const int64_t det = aa * bb - ab * ab;
        if (det == 0) return false;
        const double scale = static_cast<double>(divisor) / static_cast<double>(det);
        auto nearest = [](double x) { return x >= 0 ? static_cast<int>(x + 0.5) : -static_cast<int>(0.5 - x); };
        *a0 = std::clamp(nearest(static_cast<double>(bb * ax - ab * bx) * scale), 0, 255);
        *a1 = std::clamp(nearest(static_cast<double>(aa * bx - ab * ax) * scale), 0, 255);
        return true;
    }

    // Walks the ends downhill: each round tries the least-squares ends and single steps of one or
    // both ends together, and moves to the best of them while that helps.
    void Descend(bool eight, Fit* best) const {
        static constexpr int kSteps[12][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1},
                                              {1, -1}, {-1, 1}, {2, 0}, {-2, 0}, {0, 2}, {0, -2}};
        Indices(best);
        bool fresh = true;  // best->indices are those of its ends
        for (int round = 0; round < 8 && best->error > 0; ++round) {
            uint8_t pairs[16][2];
            int count = 0;
            auto add = [&](int a0, int a1) {
                if (!Valid(a0, a1, eight)) return;
                pairs[count][0] = static_cast<uint8_t>(a0), pairs[count++][1] = static_cast<uint8_t>(a1);
            };
            int l0, l1;
            const bool solved = fresh && LeastSquares(eight, *best, &l0, &l1);
            if (solved) add(l0, l1);
            for (const auto& step : kSteps) add(best->a0 + step[0], best->a1 + step[1]);
            uint32_t errors[16];
            Errors(pairs, count, errors);
            int pick = -1;
            for (int n = 0; n < count; ++n) {
                if (errors[n] < best->error && (pick < 0 || errors[n] < errors[pick])) pick = n;
            }
            if (pick < 0) break;
            best->a0 = pairs[pick][0], best->a1 = pairs[pick][1], best->error = errors[pick];
            // A solve after a jump of its own may jump again; after a step, steps go on.
            fresh = solved && pick == 0;
            if (fresh) Indices(best);
        }
        if (!fresh) Indices(best);
    }

private:
    const dxt::AlphaPixels& px_;
    const dxt::BlockKernels& k_;
    const Bc4Kernels& k4_;
    uint8_t values_[16];
};

// The Starts::kCount best distinct fits offered, best first.
struct Starts {
    static constexpr int kCount = 3;
    Fit top[kCount];
    int count = 0;
    void Add(const Fit& f) {
        if (f.error == ~0u) return;
        for (int k = 0; k < count; ++k) {
            if (top[k].a0 == f.a0 && top[k].a1 == f.a1) return;
        }
        if (count == kCount && f.error >= top[kCount - 1].error) return;
        int at = count < kCount ? count++ : kCount - 1;
        while (at > 0 && top[at - 1].error > f.error) top[at] = top[at - 1], --at;
        top[at] = f;
    }
};

void Write(const Fit& f, uint8_t out[8]) {
    out[0] = static_cast<uint8_t>(f.a0);
    out[1] = static_cast<uint8_t>(f.a1);
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= static_cast<uint64_t>(f.indices[i]) << (3 * i);
    for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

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
    // Starts of each mode, the best few of which are then walked downhill: the best ends often
    // sit a step or half a step inside the values' extremes, in a basin of their own.
    uint8_t pairs[48][2];
    bool eightOf[48];
    int count = 0;
    auto add = [&](int a0, int a1, bool eight) {
        if (count < 48 && Bc4Fitter::Valid(a0, a1, eight)) {
            pairs[count][0] = static_cast<uint8_t>(a0), pairs[count][1] = static_cast<uint8_t>(a1);
            eightOf[count++] = eight;
        }
    };
    const int step = (hi - lo + 3) / 7;
    for (int d0 = 0; d0 <= 2; ++d0) {
        for (int d1 = 0; d1 <= 2; ++d1) add(hi - d0 * step / 2, lo + d1 * step / 2, true);
    }
    add(innerLo, innerHi, false);
    // Evenly spread values may sit on the steps of a wider palette whose ends lie past theirs.
    for (int k = 6; k >= 4; --k) {
        const int extra = ((hi - lo) * 7 + k / 2) / k - (hi - lo);
        add(hi + extra, lo, true);
        add(hi, lo - extra, true);
        add(hi + extra / 2, lo - (extra - extra / 2), true);
    }
    for (int k = 4; k >= 3; --k) {
        const int extra = ((innerHi - innerLo) * 5 + k / 2) / k - (innerHi - innerLo);
        add(innerLo, innerHi + extra, false);
        add(innerLo - extra, innerHi, false);
    }
    // The six-value mode's fixed 0 and 255 can take values near them: inner ranges that leave out
    // the least values (each closer to 0 than to the next) or the greatest (closer to 255).
    uint8_t sorted[16];
    for (int i = 0; i < 16; ++i) sorted[i] = static_cast<uint8_t>(px.a[i]);
    std::sort(sorted, sorted + 16);
    for (int low = 0; low < 15; ++low) {
        if (low > 0 && 2 * sorted[low - 1] >= sorted[low]) continue;
        for (int high = 15; high > low; --high) {
            if (high < 15 && 2 * sorted[high + 1] - 255 <= sorted[high]) continue;
            add(sorted[low], sorted[high], false);
        }
    }
    Starts eight, six;
    for (int at = 0; at < count; at += 16) {
        uint32_t errors[16];
        const int n = std::min(16, count - at);
        fitter.Errors(pairs + at, n, errors);
        for (int k = 0; k < n; ++k) {
            Fit f;
            f.a0 = pairs[at + k][0], f.a1 = pairs[at + k][1], f.error = errors[k];
            (eightOf[at + k] ? eight : six).Add(f);
        }
    }
    // Walking downhill seldom takes more than half off a start's error: starts further above
    // the best found are left.
    Fit best;
    for (Starts* starts : {&eight, &six}) {
        for (int k = 0; k < starts->count && best.error > 0; ++k) {
            if (best.error != ~0u && starts->top[k].error > 2 * best.error) break;
            fitter.Descend(starts == &eight, &starts->top[k]);
            if (starts->top[k].error < best.error) best = starts->top[k];
        }
    }
    Write(best, out);
}

}  // namespace bc
