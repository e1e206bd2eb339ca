// The block encoder of our own: colour endpoints from the principal axis (the lower setting) or
// from a search of the index partitions along it with least-squares solves and exact refinement on
// the 5:6:5 grid (high quality); single colours through exact tables; DXT5 alpha over both
// interpolation modes; DXT3 alpha rounded to the nearest step. colour_fit.cpp and alpha_fit.cpp
// tell the steps.
#pragma once

#include <cstdint>

#include "encoder/block_coder.h"
#include "encoder/block_kernels.h"

namespace dxt {

// Colour block (8 bytes). threeColour: the three-colour mode may serve, and pixels with alpha
// below 128 become transparent; otherwise four-colour form always.
void EncodeColourBlock(const uint8_t* rgba, uint32_t mask, bool threeColour, bool highQuality,
                       const BlockKernels& kernels, uint8_t out[8]);
void EncodeAlphaDxt5(const uint8_t* rgba, uint32_t mask, bool highQuality, const BlockKernels& kernels,
                     uint8_t out[8]);
void EncodeAlphaDxt3(const uint8_t* rgba, uint8_t out[8]);

void OwnBlock(const uint8_t* rgba, uint32_t mask, const BlockParams& params, uint8_t* out);

}  // namespace dxt
