/*
 * Runs the shared block loop with this encoder's own block coder and the kernels of one SIMD path.
 * EncodeDxt picks the best path and forwards to EncodeDxtOnPath, which tests availability before
 * it fetches kernels. An unavailable path returns 1 before pixels or callback are touched.
 */
#include "encoder/encode_dxt.h"

#include "encoder/block_coder.h"
#include "encoder/encode_dxt_paths.h"
#include "encoder/own_block.h"

int EncodeDxtOnPath(dxt::SimdPath path, const uint8_t* pixels, int32_t width, int32_t height, int32_t rowPitch,
                    int32_t pixelLayout, const EncoderSettings& settings, EncoderWriteCallback write, void* user,
                    const EncoderRect* rect) {
    if (!dxt::SimdPathAvailable(path)) return 1;
    return dxt::EncodeLevel(dxt::OwnBlock, &dxt::KernelsFor(path), pixels, width, height, rowPitch, pixelLayout,
                            settings, write, user, rect);
}

int EncodeDxt(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowPitch, int32_t pixelLayout,
              const EncoderSettings& settings, EncoderWriteCallback write, void* user,
              const EncoderRect* rect) {
    return EncodeDxtOnPath(dxt::BestSimdPath(), pixels, width, height, rowPitch, pixelLayout, settings, write,
                           user, rect);
}
