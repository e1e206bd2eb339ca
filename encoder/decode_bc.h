// Decoders of BC4, BC5 and BC7 blocks back to 8-bit RGBA, for tests, the inspector and reports.
// BC4 gives (v, 0, 0, 255), BC5 (r, g, 0, 255); BC4 and BC5 channels interpolate as DXT5 alpha
// does, in integers rounding down. A BC7 block of the reserved mode (first byte 0) decodes to
// transparent black.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "encoder/encode_bc.h"

namespace bc {

void DecodeBc4Block(const uint8_t block[8], uint8_t values[16]);
void DecodeBc7Block(const uint8_t block[16], uint8_t rgba[64]);
// One block of the format into 16 RGBA pixels, rows from the top.
void DecodeBcBlock(const uint8_t* block, BcFormat format, uint8_t rgba[64]);

// A whole level into width x height RGBA pixels; false if blocks is shorter than BcLevelBytes.
bool DecodeBcLevel(std::span<const uint8_t> blocks, int32_t width, int32_t height, BcFormat format,
                   std::vector<uint8_t>* rgba);

}  // namespace bc
