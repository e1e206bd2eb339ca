// The inner loops of the BC7 encoder, in one scalar and two SIMD versions (SSE4.1, AVX2) that give
// identical results (integers, or floats in the same order; ties to the lower index), so the bytes
// of a block never depend on the path: the nearest palette entry of each pixel, and the low
// setting's whole mode-6 fit of an opaque block (bc7_mode6.h).
#pragma once

#include <cstdint>

#include "platform/simd_path.h"

namespace bc {

// Sixteen pixels laid out for 16-bit multiply-add; a channel left out of a fit is 0 here and in
// the palette.
struct alignas(32) Bc7Pixels {
    int16_t rg[32];  // pixel i: rg[2i] red, rg[2i + 1] green
    int16_t ba[32];  // pixel i: ba[2i] blue, ba[2i + 1] alpha
};

struct Bc7Kernels {
    // For each pixel the nearest of count (at most 16) RGBA palette entries by squared error;
    // returns that error summed over the pixels of mask (bit i: pixel i).
    uint32_t (*paletteIndices)(const Bc7Pixels& px, const uint8_t (*palette)[4], int count, uint32_t mask,
                               uint8_t indices[16]);
    // Mode 6 of an opaque block that is not one colour, packed; returns the squared RGB error.
    uint32_t (*mode6Opaque)(const uint8_t rgba[64], uint8_t out[16]);
};

const Bc7Kernels& Bc7KernelsFor(dxt::SimdPath path);  // the AVX-512 path takes the AVX2 kernels

extern const Bc7Kernels kBc7ScalarKernels;
extern const Bc7Kernels kBc7Sse41Kernels;
extern const Bc7Kernels kBc7Avx2Kernels;

}  // namespace bc
