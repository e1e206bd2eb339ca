#include "batch/pipeline/pixel_passes.h"

#include <cstddef>
#include <cstring>

namespace {

size_t PixelCount(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

}  // namespace

std::array<uint8_t, 4> AverageColour(const uint8_t* rgba, int32_t width, int32_t height) {
    const size_t count = PixelCount(width, height);
    if (count == 0) return {0, 0, 0, 255};
    // The totals need 64 bits (a bright 4096 x 4096 image passes the 32-bit range); each run of
    // pixels is summed in 32 bits first, which vectorises, and can hold 65536 x 255.
    constexpr size_t kRun = 65536;
    uint64_t sum[3] = {0, 0, 0};
    for (size_t start = 0; start < count; start += kRun) {
        const size_t end = count - start < kRun ? count : start + kRun;
        uint32_t r = 0, g = 0, b = 0;
        for (size_t i = start; i < end; ++i) {
            r += rgba[4 * i];
            g += rgba[4 * i + 1];
            b += rgba[4 * i + 2];
        }
        sum[0] += r;
        sum[1] += g;
        sum[2] += b;
    }
    std::array<uint8_t, 4> mean = {0, 0, 0, 255};
    for (int c = 0; c < 3; ++c) mean[c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
    return mean;
}

void ClampChannels(uint8_t* rgba, int32_t width, int32_t height, const std::array<int32_t, 8>& bounds) {
    // Only the low 8 bits of a bound count; lo above hi leaves every value at hi.
    uint8_t lo[4], hi[4];
    for (int c = 0; c < 4; ++c) {
        lo[c] = static_cast<uint8_t>(bounds[2 * c]);
        hi[c] = static_cast<uint8_t>(bounds[2 * c + 1]);
    }
    const size_t count = PixelCount(width, height);
    for (size_t i = 0; i < count; ++i, rgba += 4) {
        for (int c = 0; c < 4; ++c) {
            uint8_t v = rgba[c] < lo[c] ? lo[c] : rgba[c];
            rgba[c] = v > hi[c] ? hi[c] : v;
        }
    }
}

void DrawAlphaBorder(uint8_t* rgba, int32_t width, int32_t height, int32_t n) {
    if (n <= 0 || PixelCount(width, height) == 0) return;
    const size_t pitch = static_cast<size_t>(width) * 4;
    // Rows [0, top) and [bottom, height) are cleared whole; in between only the side columns.
    const int32_t top = n < height ? n : height;
    const int32_t bottom = height - n > top ? height - n : top;
    const int32_t left = n < width ? n : width;
    const int32_t right = width - n > left ? width - n : left;
    const size_t sideBytes = static_cast<size_t>(left) * 4;
    const size_t rightBytes = static_cast<size_t>(width - right) * 4;

    std::memset(rgba, 0, static_cast<size_t>(top) * pitch);
    for (int32_t y = top; y < bottom; ++y) {
        uint8_t* row = rgba + static_cast<size_t>(y) * pitch;
        std::memset(row, 0, sideBytes);
        std::memset(row + static_cast<size_t>(right) * 4, 0, rightBytes);
    }
    std::memset(rgba + static_cast<size_t>(bottom) * pitch, 0, static_cast<size_t>(height - bottom) * pitch);
}
