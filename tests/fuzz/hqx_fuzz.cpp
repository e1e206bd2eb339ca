// hq2x / hq4x over arbitrary small images: byte 0 and 1 give the width and height (1..32), every
// further byte one pixel, from a palette of alike and unlike colours (low nibble) or as a raw grey
// level (high bit set). Every destination word must be written, nothing outside the buffers touched,
// and mirroring the source must mirror the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hqx/hqx.h"

namespace {

constexpr uint32_t kPalette[16] = {
    0xFF000000, 0xFFFFFFFF, 0xFF2C24C8, 0xFF3230D2, 0xFFC85028, 0xFF48A038, 0xFF30D0F8, 0xFF787878,
    0xFF8C8C8C, 0xFF646464, 0xFFF0F0F0, 0xFF0A0A14, 0xFFC8C8C8, 0xFF6464C8, 0xFFC86464, 0xFF64C864,
};

using Scaler = void (*)(const uint32_t*, uint32_t*, int, int);

void Check(Scaler scale, int factor, const std::vector<uint32_t>& src, int w, int h) {
    std::vector<uint32_t> out(src.size() * factor * factor, 0), mirrored(out.size(), 0);
    std::vector<uint32_t> flipped(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) flipped[size_t(y) * w + x] = src[size_t(y) * w + (w - 1 - x)];
    scale(src.data(), out.data(), w, h);
    scale(flipped.data(), mirrored.data(), w, h);
    const int ow = w * factor, oh = h * factor;
    for (int y = 0; y < oh; ++y) {
        for (int x = 0; x < ow; ++x) {
            const uint32_t p = out[size_t(y) * ow + x];
            if (p >> 24 != 0xFF) std::abort();  // unwritten (or alpha lost)
            if (p != mirrored[size_t(y) * ow + (ow - 1 - x)]) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int w = 1 + data[0] % 32, h = 1 + data[1] % 32;
    std::vector<uint32_t> src(size_t(w) * h, kPalette[0]);
    for (size_t i = 0; i < src.size() && 2 + i < size; ++i) {
        const uint8_t b = data[2 + i];
        src[i] = b & 0x80 ? 0xFF000000u | (b & 0x7Fu) * 0x020202u : kPalette[b & 15];
    }
    static const bool initialised = (hqxInit(), true);
    (void)initialised;
    Check(hq2x_32, 2, src, w, h);
    Check(hq4x_32, 4, src, w, h);
    return 0;
}
