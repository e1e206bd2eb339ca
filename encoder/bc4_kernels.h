// The inner loop of the BC4 high fit: the squared error of many end pairs at once, in one scalar
// and two SIMD versions (SSE4.1, AVX2) that give identical results (integers only, bytes wide).
#pragma once

#include <cstdint>

#include "platform/simd_path.h"

namespace bc {

// Pairs one kernel call scores.
inline constexpr int kBc4PairBatch = 32;

struct Bc4Kernels {
    // For each of count (at most kBc4PairBatch) end pairs (a0, a1), the squared error over the
    // sixteen values of the nearest entries of its palette (dxt::AlphaPalette: eight values when
    // a0 > a1, else six and 0 and 255), each distance held to at most 127 and the sum to at most
    // 65535. An error below 127 * 127 is therefore exact, and any other is reported as 127 * 127
    // or more; a block's ends at its least and greatest values always score below that.
    void (*pairErrors)(const uint8_t values[16], const uint8_t (*pairs)[2], int count, uint32_t errors[]);
};

const Bc4Kernels& Bc4KernelsFor(dxt::SimdPath path);  // the AVX-512 path takes the AVX2 kernels

extern const Bc4Kernels kBc4ScalarKernels;
extern const Bc4Kernels kBc4Sse41Kernels;
extern const Bc4Kernels kBc4Avx2Kernels;

}  // namespace bc
