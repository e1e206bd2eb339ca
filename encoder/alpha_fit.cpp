// Alpha halves of DXT3 and DXT5 blocks. DXT5 tries both interpolation modes: eight values between
// the extremes, and six values between the extremes of the pixels other than 0 and 255 (which
// that mode holds exactly); high quality searches endpoints near those extremes and refines the
// best by a least-squares solve.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/dxt_block.h"
#include "encoder/own_block.h"

namespace dxt {
namespace {

struct AlphaCandidate {
    int a0 = 0, a1 = 0;
    uint32_t error = ~0u;
    uint8_t indices[16];
};

class AlphaFitter {
public:
    AlphaFitter(const AlphaPixels& px, uint32_t mask, const BlockKernels& kernels)
        : px_(px), mask_(mask), k_(kernels) {}

    void Try(int a0, int a1, AlphaCandidate* best) const {
        if (a0 < 0 || a0 > 255 || a1 < 0 || a1 > 255) return;
        AlphaCandidate c;
        c.a0 = a0, c.a1 = a1;
        uint8_t palette[8];
        AlphaPalette(a0, a1, palette);
        c.error = k_.alphaIndices(px_, palette, c.indices);
        if (c.error < best->error) *best = c;
    }

    // Least-squares endpoints for the indices of the best candidate, in its mode.
    void Refine(AlphaCandidate* best) const {
        const bool eight = best->a0 > best->a1;
        const int divisor = eight ? 7 : 5;
        int64_t aa = 0, bb = 0, ab = 0, ax = 0, bx = 0;
        for (int i = 0; i < 16; ++i) {
            if (!(mask_ >> i & 1)) continue;
            const int index = best->indices[i];
            if (!eight && index >= 6) continue;  // the fixed 0 and 255
            const int a = index == 0 ? divisor : index == 1 ? 0 : divisor + 1 - index;
            const int b = divisor - a;
            aa += a * a, bb += b * b, ab += a * b, ax += a * px_.a[i], bx += b * px_.a[i];
        }
        const int64_t det = aa * bb - ab * ab;
        if (det == 0) return;
        const double scale = static_cast<double>(divisor) / static_cast<double>(det);
        const int a0 = static_cast<int>(std::lround(static_cast<double>(bb * ax - ab * bx) * scale));
        const int a1 = static_cast<int>(std::lround(static_cast<double>(aa * bx - ab * ax) * scale));
        const int lo = a0 < a1 ? a0 : a1, hi = a0 < a1 ? a1 : a0;
        if (eight && hi > lo) Try(hi, lo, best);
        if (!eight) Try(lo, hi, best);
    }

private:
    const AlphaPixels& px_;
    uint32_t mask_;
    const BlockKernels& k_;
};

void WriteAlphaBlock(const AlphaCandidate& c, uint8_t out[8]) { PackAlphaBlock(c.a0, c.a1, c.indices, out); }

}  // namespace

void EncodeAlphaDxt3(const uint8_t* rgba, uint8_t out[8]) {
    for (int i = 0; i < 8; ++i) {
        const int lo = (rgba[8 * i + 3] + 8) / 17;  // nearest multiple of 17
        const int hi = (rgba[8 * i + 7] + 8) / 17;
        out[i] = static_cast<uint8_t>(lo | (hi << 4));
    }
}

void EncodeAlphaDxt5(const uint8_t* rgba, uint32_t mask, bool highQuality, const BlockKernels& kernels,
                     uint8_t out[8]) {
    AlphaPixels px;
    int32_t range[4];
    if (mask == 0xFFFF) {
        kernels.loadAlpha(rgba, &px, range);
    } else {
        const int first = __builtin_ctz(mask);
        range[0] = 255, range[1] = 0, range[2] = 255, range[3] = 0;
        for (int i = 0; i < 16; ++i) {
            const bool inside = mask >> i & 1;
            const int a = rgba[4 * (inside ? i : first) + 3];  // outside pixels repeat one inside
            px.a[i] = static_cast<int16_t>(a);
            px.valid[i] = static_cast<int16_t>(inside ? -1 : 0);
            range[0] = std::min(range[0], a), range[1] = std::max(range[1], a);
            range[2] = std::min(range[2], a == 0 ? 255 : a), range[3] = std::max(range[3], a == 255 ? 0 : a);
        }
    }
    const int lo = range[0], hi = range[1];
    int innerLo = range[2], innerHi = range[3];
    if (lo == hi) {  // six-value mode, every pixel on the first endpoint
        out[0] = out[1] = static_cast<uint8_t>(lo);
        std::memset(out + 2, 0, 6);
        return;
    }
    AlphaCandidate best;
    const AlphaFitter fitter(px, mask, kernels);
    if (innerLo > innerHi) innerLo = innerHi = lo;  // only 0 and 255: the fixed values serve
    fitter.Try(hi, lo, &best);
    fitter.Try(innerLo, innerHi, &best);
    if (highQuality && best.error > 0) {
        constexpr int kReach = 2;
        for (int d0 = 0; d0 <= kReach; ++d0) {
            for (int d1 = 0; d1 <= kReach; ++d1) {
                if (hi - d0 > lo + d1) fitter.Try(hi - d0, lo + d1, &best);
                if (innerLo + d0 <= innerHi - d1) fitter.Try(innerLo + d0, innerHi - d1, &best);
            }
        }
        fitter.Refine(&best);
    }
    WriteAlphaBlock(best, out);
}

}  // namespace dxt
