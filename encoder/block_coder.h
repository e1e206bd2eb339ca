// The block loop shared by every block encoder: it validates the arguments, gathers each 4x4 block
// (edge pixels repeated, a mask marking the pixels inside the image), applies the pixel layout,
// red/blue swap and one-bit alpha, and hands all blocks of the level to the write callback at once.
#pragma once

#include <cstdint>

#include "encoder/encode_dxt.h"

namespace dxt {

struct BlockKernels;


struct BlockParams {
    int32_t format = kFormatDxt1;
    bool highQuality = true;
    bool fourColourOnly = true;  // DXT1; the colour half of DXT3/DXT5 is four-colour always
    const BlockKernels* kernels = nullptr;  // inner loops of the chosen SIMD path
};

// rgba: 16 pixels R, G, B, A, rows from the top; mask: bit i set when pixel i lies inside the
// image (the others repeat edge pixels and may be ignored). out: 8 bytes (DXT1) or 16.
using BlockCoder = void (*)(const uint8_t* rgba, uint32_t mask, const BlockParams& params, uint8_t* out);

int EncodeLevel(BlockCoder coder, const BlockKernels* kernels, const uint8_t* pixels, int32_t width, int32_t height, int32_t rowPitch,
                int32_t pixelLayout, const EncoderSettings& settings, EncoderWriteCallback write,
                void* user, const EncoderRect* rect);

}  // namespace dxt
