/*
 * Maps a SIMD path to its kernel table without checking the CPU; kScalar and any unlisted value
 * get the scalar kernels.
 */
#include "encoder/block_kernels.h"

namespace dxt {

const BlockKernels& KernelsFor(SimdPath path) {
    switch (path) {
        case SimdPath::kAvx512:
            return kAvx512Kernels;
        case SimdPath::kAvx2:
            return kAvx2Kernels;
        case SimdPath::kSse41:
            return kSse41Kernels;
        case SimdPath::kScalar:
            break;
    }
    return kScalarKernels;
}

}  // namespace dxt
