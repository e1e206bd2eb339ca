// Block fits of libsquish, called one block at a time so the encoder never starts OpenMP threads.
#include "tests/support/reference/reference_encoder.h"

#include <squish.h>

#include <cstring>

#include "encoder/block_coder.h"
#include "encoder/dxt_block.h"

namespace {

using dxt::BlockParams;
using dxt::MakeFourColour;

// Fits one block of 16 RGBA pixels, where bit i of mask says whether pixel i counts. It writes 8
// bytes to out for DXT1 and 16 for DXT3 or DXT5. EncodeLevel calls it through a function pointer,
// so its signature must match that of SquishRangeFitBlock.
void SquishBlock(const uint8_t* rgba, uint32_t mask, const BlockParams& params, uint8_t* out) {
    // squish's default colour metric (uniform), as our own fit uses.
    float* const metric = nullptr;
    const int fit = params.highQuality ? squish::kColourIterativeClusterFit : squish::kColourClusterFit;
    const int maskBits = static_cast<int>(mask);
    // Here three-colour blocks are allowed, so squish's block is kept as it comes. In this mode
    // squish gives pixels with alpha below 128 the transparent index 3.
    if (params.format == kFormatDxt1 && !params.fourColourOnly) {
        squish::CompressMasked(rgba, maskBits, out, squish::kDxt1 | fit, metric);
        return;
    }
    if (params.format == kFormatDxt1) {
        // squish's DXT1 fit may pick three-colour blocks; its DXT3 colour half never does.
        uint8_t opaque[64];
        std::memcpy(opaque, rgba, sizeof opaque);
        for (int i = 0; i < 16; ++i) opaque[4 * i + 3] = 255;
        uint8_t wide[16];
        squish::CompressMasked(opaque, maskBits, wide, squish::kDxt3 | fit, metric);
        // A DXT3 block is 8 bytes of alpha followed by 8 of colour, and the colour half has the
        // layout of a DXT1 block.
        std::memcpy(out, wide + 8, 8);
        // A DXT1 decoder reads four colours only if the first endpoint is the greater, an order
        // that carries no such meaning inside DXT3.
        MakeFourColour(out);
        return;
    }
    const int kind = params.format == kFormatDxt3 ? squish::kDxt3 : squish::kDxt5;
    squish::CompressMasked(rgba, maskBits, out, kind | fit, metric);
    MakeFourColour(out + 8);
}

// Reads only the format from params, so highQuality and fourColourOnly change nothing here.
void SquishRangeFitBlock(const uint8_t* rgba, uint32_t mask, const BlockParams& params, uint8_t* out) {
    const int maskBits = static_cast<int>(mask);
    if (params.format == kFormatDxt1) {
        uint8_t wide[16];
        squish::CompressMasked(rgba, maskBits, wide, squish::kDxt3 | squish::kColourRangeFit, nullptr);
        std::memcpy(out, wide + 8, 8);
        MakeFourColour(out);
        return;
    }
    const int kind = params.format == kFormatDxt3 ? squish::kDxt3 : squish::kDxt5;
    squish::CompressMasked(rgba, maskBits, out, kind | squish::kColourRangeFit, nullptr);
    MakeFourColour(out + 8);
}

}  // namespace

int EncodeDxtReference(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowPitch,
                       int32_t pixelLayout, const EncoderSettings& settings, EncoderWriteCallback write,
                       void* user, const EncoderRect* rect) {
    return dxt::EncodeLevel(&SquishBlock, nullptr, pixels, width, height, rowPitch, pixelLayout, settings,
                            write, user, rect);
}

int EncodeDxtRangeFit(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowPitch,
                      int32_t pixelLayout, const EncoderSettings& settings, EncoderWriteCallback write,
                      void* user, const EncoderRect* rect) {
    return dxt::EncodeLevel(&SquishRangeFitBlock, nullptr, pixels, width, height, rowPitch, pixelLayout, settings,
                            write, user, rect);
}
