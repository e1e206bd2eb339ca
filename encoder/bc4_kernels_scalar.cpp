#include <algorithm>
#include <cstdlib>

#include "encoder/bc4_kernels.h"
#include "encoder/dxt_block.h"

namespace bc {
namespace {

void PairErrors(const uint8_t values[16], const uint8_t (*pairs)[2], int count, uint32_t errors[]) {
    for (int n = 0; n < count; ++n) {
        uint8_t palette[8];
        dxt::AlphaPalette(pairs[n][0], pairs[n][1], palette);
        uint32_t total = 0;
        for (int i = 0; i < 16; ++i) {
            int nearest = 255;
            for (int k = 0; k < 8; ++k) nearest = std::min(nearest, std::abs(values[i] - palette[k]));
            nearest = std::min(nearest, 127);
            total += static_cast<uint32_t>(nearest * nearest);
        }
        errors[n] = std::min(total, 65535u);
    }
}

}  // namespace

const Bc4Kernels kBc4ScalarKernels = {&PairErrors};

const Bc4Kernels& Bc4KernelsFor(dxt::SimdPath path) {
    switch (path) {
        case dxt::SimdPath::kAvx512:
        case dxt::SimdPath::kAvx2:
            return kBc4Avx2Kernels;
        case dxt::SimdPath::kSse41:
            return kBc4Sse41Kernels;
        case dxt::SimdPath::kScalar:
            break;
    }
    return kBc4ScalarKernels;
}

}  // namespace bc
