#include "encoder/bc7_kernels.h"

namespace bc {
namespace {

uint32_t PaletteIndices(const Bc7Pixels& px, const uint8_t (*palette)[4], int count, uint32_t mask,
                        uint8_t indices[16]) {
    uint32_t total = 0;
    for (int i = 0; i < 16; ++i) {
        const int r = px.rg[2 * i], g = px.rg[2 * i + 1], b = px.ba[2 * i], a = px.ba[2 * i + 1];
        int best = 0x7FFFFFFF, bestIndex = 0;
        for (int k = 0; k < count; ++k) {
            const int dr = r - palette[k][0], dg = g - palette[k][1], db = b - palette[k][2], da = a - palette[k][3];
            const int e = dr * dr + dg * dg + db * db + da * da;
            if (e < best) best = e, bestIndex = k;
        }
        indices[i] = static_cast<uint8_t>(bestIndex);
        if (mask >> i & 1) total += static_cast<uint32_t>(best);
    }
    return total;
}

}  // namespace

const Bc7Kernels kBc7ScalarKernels = {&PaletteIndices};

const Bc7Kernels& Bc7KernelsFor(dxt::SimdPath path) {
    switch (path) {
        case dxt::SimdPath::kAvx512:
        case dxt::SimdPath::kAvx2:
            return kBc7Avx2Kernels;
        case dxt::SimdPath::kSse41:
            return kBc7Sse41Kernels;
        case dxt::SimdPath::kScalar:
            break;
    }
    return kBc7ScalarKernels;
}

}  // namespace bc
