/*
 * Writes one 8-byte DXT1 block, or 8 bytes of alpha followed by 8 of colour for the other formats.
 */
#include "encoder/own_block.h"

namespace dxt {

void OwnBlock(const uint8_t* rgba, uint32_t mask, const BlockParams& params, uint8_t* out) {
    const BlockKernels& kernels = *params.kernels;
    if (params.format == kFormatDxt1) {
        EncodeColourBlock(rgba, mask, !params.fourColourOnly, params.highQuality, kernels, out);
        return;
    }
    if (params.format == kFormatDxt3) {
        EncodeAlphaDxt3(rgba, out);
    } else {
        // Any format other than DXT1 and DXT3 lands here.
        EncodeAlphaDxt5(rgba, mask, params.highQuality, kernels, out);
    }
    EncodeColourBlock(rgba, mask, false, params.highQuality, kernels, out + 8);
}

}  // namespace dxt
