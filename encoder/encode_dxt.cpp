#include "encoder/encode_dxt.h"

#include "encoder/block_coder.h"

int EncodeDxt(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowPitch, int32_t pixelLayout,
              const EncoderSettings& settings, EncoderWriteCallback write, void* user,
              const EncoderRect* rect) {
    return dxt::EncodeLevel(dxt::SquishBlock, pixels, width, height, rowPitch, pixelLayout, settings, write,
                            user, rect);
}
