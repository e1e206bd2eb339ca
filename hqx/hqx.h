// hqx pixel-art magnification (hq2x, hq4x). Each source pixel is compared with its 8 neighbours
// (edges clamp) in YUV space; the 8 results select how each output sub-pixel blends the centre with
// its neighbours. Pixels are 32-bit words read as they lie in memory; every byte (alpha included)
// is blended alike. The destination is 2x (4x) as wide and as high, rows without padding.
// hqxInit fills the lookup tables once; it may be called again. Thread-safe after hqxInit.
#pragma once

#include <cstdint>

void hqxInit();
void hq2x_32(const uint32_t* src, uint32_t* dst, int width, int height);
void hq4x_32(const uint32_t* src, uint32_t* dst, int width, int height);
