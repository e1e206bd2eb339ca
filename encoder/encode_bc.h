// EncodeBc: encodes one level of 8-bit RGBA pixels (width x height, rowPitch bytes from one row to
// the next) into BC4 (the red channel), BC5 (red, then green) or BC7 blocks, laid out as a DDS level
// holds them: rows of 4x4 blocks from the top, left to right; partial blocks at the right and bottom
// edges repeat the edge pixels, so every size from 1x1 gives ceil(w/4)*ceil(h/4) blocks of
// BcBlockBytes bytes. Stateless and thread-safe; the bytes depend neither on the SIMD path nor on
// how callers share a level among threads (each block depends on its own pixels only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/simd_path.h"

namespace bc {

enum class BcFormat { kBc4, kBc5, kBc7 };
enum class BcQuality { kHigh, kLow };  // kHigh is the default setting

size_t BcBlockBytes(BcFormat format);  // 8 for BC4, 16 otherwise
size_t BcLevelBytes(int32_t width, int32_t height, BcFormat format);

// False, writing nothing, on a size below 1x1, a pitch below 4 * width, too few pixels for the
// pitch, or out shorter than BcLevelBytes.
bool EncodeBc(std::span<const uint8_t> rgba, int32_t width, int32_t height, int32_t rowPitch, BcFormat format,
              BcQuality quality, std::span<uint8_t> out);

// EncodeBc on a chosen SIMD path (one the processor runs), so tests can hold every path to the
// same bytes; EncodeBc takes BestSimdPath().
bool EncodeBcOnPath(dxt::SimdPath path, std::span<const uint8_t> rgba, int32_t width, int32_t height,
                    int32_t rowPitch, BcFormat format, BcQuality quality, std::span<uint8_t> out);

// One block of sixteen RGBA pixels (rows from the top); out holds BcBlockBytes bytes.
void EncodeBcBlock(dxt::SimdPath path, const uint8_t rgba[64], BcFormat format, BcQuality quality, uint8_t* out);

}  // namespace bc
