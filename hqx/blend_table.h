// Internal to hqx: the blend table. For every neighbourhood of a source pixel it says how each
// output sub-pixel mixes the centre with the neighbours of the quadrant it lies in.
//
// Neighbourhood key, 12 bits:
//   bits 0-7   one per neighbour, set when it differs from the centre (see DiffersYuv); neighbours in
//              reading order: up-left, up, up-right, left, right, down-left, down, down-right.
//   bits 8-11  one per corner (up-left, up-right, down-left, down-right), set when the corner's two
//              edge neighbours both differ from the centre and also differ from each other; clear
//              whenever either edge neighbour is like the centre.
// Entry: for each sub-pixel in row order (scale x scale of them) one word of four weights in
// sixteenths that sum to 16, one byte each from the low byte: centre, vertical neighbour (up or
// down), horizontal neighbour (left or right) and diagonal neighbour of the sub-pixel's quadrant.
#pragma once

#include <cstdint>
#include <span>

namespace hqx {

inline constexpr int kKeyCount = 1 << 12;
inline constexpr int kCornerBit = 8;

// Fills table (kKeyCount * scale * scale words, key-major) for scale 2 or 4.
void BuildBlendTable(int scale, std::span<uint32_t> table);

}  // namespace hqx
