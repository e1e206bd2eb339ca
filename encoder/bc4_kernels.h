// The inner loop of the BC4 high fit: the squared error of many end pairs at once, in one scalar
// and two SIMD versions (SSE4.1, AVX2) that give identical results (integers only).
#pragma once

#include <cstdint>

#include "platform/simd_path.h"

namespace bc {

struct Bc4Kernels {
    // For each of count (at most 16) end pairs (a0, a1), the squared error over the sixteen values
    // of the nearest entries of its palette (dxt::AlphaPalette: eight values when a0 > a1, else
    // six and 0 and 255).
    void (*pairErrors)(const uint8_t values[16], const uint8_t (*pairs)[2], int count, uint32_t errors[16]);
};

const Bc4Kernels& Bc4KernelsFor(dxt::SimdPath path);  // the AVX-512 path takes the AVX2 kernels

extern const Bc4Kernels kBc4ScalarKernels;
extern const Bc4Kernels kBc4Sse41Kernels;
extern const Bc4Kernels kBc4Avx2Kernels;

}  // namespace bc
