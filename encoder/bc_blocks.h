// Block encoders behind EncodeBc: each takes sixteen RGBA pixels (rows from the top) and one SIMD
// path or its kernels, whose choice never changes the bytes.
#pragma once

#include <cstdint>

#include "encoder/bc7_kernels.h"
#include "platform/simd_path.h"

namespace bc {

// One BC4 block of channel `channel` (0 red, 1 green) of the pixels.
void EncodeBc4Block(const uint8_t rgba[64], int channel, bool high, dxt::SimdPath path, uint8_t out[8]);
// One BC5 block: the BC4 blocks of red and of green, the same bytes as EncodeBc4Block gives each.
void EncodeBc5Block(const uint8_t rgba[64], bool high, dxt::SimdPath path, uint8_t out[16]);

// One BC7 block. A block of one colour decodes exactly (mode 5), and alpha 255 throughout decodes
// as 255. high: every mode, the likeliest partitions of the partitioned modes, modes 4 and 5 in
// their likeliest rotation (and unrotated for blocks with alpha), refits of the fits near the best,
// and the best one's end codes nudged; otherwise mode 6 (with modes 4 and 5 unrotated for blocks
// with alpha) and least-squares refits for fits above a small error (one for blocks with alpha, up
// to three for opaque ones).
void EncodeBc7Block(const uint8_t rgba[64], bool high, const Bc7Kernels& kernels, uint8_t out[16]);

// The high setting held to the modes of a mask (bit m: mode m), so tests can reach each mode, with
// every rotation, three partitions of each partitioned mode and every p-bit choice from the start;
// with no mode of the mask fit for the pixels (a colour-only mode for a block with alpha, say),
// mode 6.
void EncodeBc7BlockInModes(const uint8_t rgba[64], unsigned modes, const Bc7Kernels& kernels, uint8_t out[16]);

}  // namespace bc
