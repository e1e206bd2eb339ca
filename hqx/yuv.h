// Internal to hqx: the colour comparison. Pixels are compared in YUV (full-range BT.601 weights,
// Y 0..255, U and V centred on 128); two colours differ when |dY| > 48, |dU| > 7 or |dV| > 6.
// Alpha takes no part in the comparison. The weights are 8-bit fixed point, so that every sum fits
// 16 bits and the row conversion vectorises; those of Y sum to 256 and those of U and V to zero, so
// every grey g has Y = g and U = V = 128 exactly.
#pragma once

#include <cstdint>

namespace hqx {

struct Yuv {
    int y, u, v;
};

inline Yuv ToYuv(uint32_t pixel) {
    const int r = int(pixel & 0xFF), g = int(pixel >> 8 & 0xFF), b = int(pixel >> 16 & 0xFF);
    return {uint16_t(77 * r + 150 * g + 29 * b + 128) >> 8,
            (int16_t(-43 * r - 85 * g + 128 * b) >> 8) + 128,
            (int16_t(128 * r - 107 * g - 21 * b) >> 8) + 128};
}

// Branch-free, so that loops over rows of differences vectorise.
inline uint8_t DiffersBy(int dy, int du, int dv) {
    return uint8_t((dy > 48) | (dy < -48) | (du > 7) | (du < -7) | (dv > 6) | (dv < -6));
}

}  // namespace hqx
