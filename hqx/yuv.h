// Internal to hqx: the colour comparison. Pixels are compared in YUV (full-range BT.601 weights,
// Y 0..255, U and V centred on 128); two colours differ when |dY| > 48, |dU| > 7 or |dV| > 6.
// Alpha takes no part in the comparison. The weights are 16-bit fixed point; those of U and V sum to
// zero, so every grey has U = V = 128 exactly.
#pragma once

#include <cstdint>

namespace hqx {

struct Yuv {
    int y, u, v;
};

inline Yuv ToYuv(uint32_t pixel) {
    const int r = int(pixel & 0xFF), g = int(pixel >> 8 & 0xFF), b = int(pixel >> 16 & 0xFF);
    return {(19595 * r + 38470 * g + 7471 * b + 32768) >> 16,
            ((-11059 * r - 21709 * g + 32768 * b) >> 16) + 128,
            ((32768 * r - 27439 * g - 5329 * b) >> 16) + 128};
}

// Branch-free, so that loops over rows of differences vectorise.
inline uint8_t DiffersBy(int dy, int du, int dv) {
    return uint8_t((dy > 48) | (dy < -48) | (du > 7) | (du < -7) | (dv > 6) | (dv < -6));
}

}  // namespace hqx
