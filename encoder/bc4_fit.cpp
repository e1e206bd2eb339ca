// BC4 fit: the low setting is the DXT5 alpha fit as it stands; the high one starts from the same
// candidates (eight values between the extremes, six between the inner extremes, and wider
// palettes whose steps evenly spread values may sit on) and walks
// each mode's endpoints downhill by least-squares solves and single steps until neither helps,
// which lands within a few hundredths of a dB of trying every endpoint pair on real textures.
#include <algorithm>
#include <cmath>
#include <cstring>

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
    Bc4Fitter(const dxt::AlphaPixels& px, const dxt::BlockKernels& k) : px_(px), k_(k) {}

    // Keeps the better; the mode (a0 > a1: eight values) must stay that of `eight`.
    bool Try(int a0, int a1, bool eight, Fit* best) const {
        if (a0 < 0 || a0 > 255 || a1 < 0 || a1 > 255 || (a0 > a1) != eight) return false;
        Fit f;
        f.a0 = a0, f.a1 = a1;
        uint8_t palette[8];
        dxt::AlphaPalette(a0, a1, palette);
        f.error = k_.alphaIndices(px_, palette, f.indices);
        if (f.error >= best->error) return false;
        *best = f;
        return true;
    }

    bool LeastSquares(bool eight, Fit* best) const {
        const int divisor = eight ? 7 : 5;
        int64_t aa = 0, bb = 0, ab = 0, ax = 0, bx = 0;
        for (int i = 0; i < 16; ++i) {
            const int index = best->indices[i];
            if (!eight && index >= 6) continue;  // the fixed 0 and 255
            const int a = index == 0 ? divisor : index == 1 ? 0 : divisor + 1 - index;
            const int b = divisor - a;
            aa += a * a, bb += b * b, ab += a * b, ax += a * px_.a[i], bx += b * px_.a[i];
        }
        const int64_t det = aa * bb - ab * ab;
        if (det == 0) return false;
        const double scale = static_cast<double>(divisor) / static_cast<double>(det);
        const int a0 = static_cast<int>(std::lround(static_cast<double>(bb * ax - ab * bx) * scale));
        const int a1 = static_cast<int>(std::lround(static_cast<double>(aa * bx - ab * ax) * scale));
        return Try(std::clamp(a0, 0, 255), std::clamp(a1, 0, 255), eight, best);
    }

    void Descend(bool eight, Fit* best) const {
        static constexpr int kSteps[12][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1},
                                              {1, -1}, {-1, 1}, {2, 0}, {-2, 0}, {0, 2}, {0, -2}};
        for (int round = 0; round < 8 && best->error > 0; ++round) {
            bool moved = LeastSquares(eight, best);
            const int a0 = best->a0, a1 = best->a1;
            for (const auto& s : kSteps) moved |= Try(a0 + s[0], a1 + s[1], eight, best);
            if (!moved) break;
        }
    }

private:
    const dxt::AlphaPixels& px_;
    const dxt::BlockKernels& k_;
};

void Write(const Fit& f, uint8_t out[8]) {
    out[0] = static_cast<uint8_t>(f.a0);
    out[1] = static_cast<uint8_t>(f.a1);
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= static_cast<uint64_t>(f.indices[i]) << (3 * i);
    for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

}  // namespace

void EncodeBc4Block(const uint8_t rgba[64], int channel, bool high, const dxt::BlockKernels& kernels,
                    uint8_t out[8]) {
    // A BC4 block is a DXT5 alpha block: the alpha loader reads the channel moved into alpha.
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
    const Bc4Fitter fitter(px, kernels);
    Fit eight, six;
    fitter.Try(hi, lo, true, &eight);
    fitter.Try(innerLo, innerHi, false, &six);
    // Evenly spread values may sit on the steps of a wider palette whose ends lie past theirs.
    for (int k = 6; k >= 4; --k) {
        const int extra = ((hi - lo) * 7 + k / 2) / k - (hi - lo);
        fitter.Try(hi + extra, lo, true, &eight);
        fitter.Try(hi, lo - extra, true, &eight);
        fitter.Try(hi + extra / 2, lo - (extra - extra / 2), true, &eight);
    }
    for (int k = 4; k >= 3; --k) {
        const int extra = ((innerHi - innerLo) * 5 + k / 2) / k - (innerHi - innerLo);
        fitter.Try(innerLo, innerHi + extra, false, &six);
        fitter.Try(innerLo - extra, innerHi, false, &six);
    }
    fitter.Descend(true, &eight);
    if (eight.error > 0) fitter.Descend(false, &six);
    Write(six.error < eight.error ? six : eight, out);
}

}  // namespace bc
