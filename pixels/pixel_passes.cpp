#include "pixels/pixel_passes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

size_t PixelCount(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

}  // namespace

std::array<uint8_t, 4> AverageColour(const uint8_t* rgba, int32_t width, int32_t height, int bytesPerPixel) {
    const size_t count = PixelCount(width, height);
    if (count == 0) return {0, 0, 0, 255};
    // The totals need 64 bits (a bright 4096 x 4096 image passes the 32-bit range); each run of
    // pixels is summed in 32 bits first, which vectorises, and can hold 65536 x 255.
    constexpr size_t kRun = 65536;
    uint64_t sum[3] = {0, 0, 0};
    for (size_t start = 0; start < count; start += kRun) {
        const size_t end = count - start < kRun ? count : start + kRun;
        uint32_t r = 0, g = 0, b = 0;
        const auto run = [&](auto step) {
            for (size_t i = start; i < end; ++i) {
                r += rgba[step * i];
                g += rgba[step * i + 1];
                b += rgba[step * i + 2];
            }
        };
        if (bytesPerPixel == 3) {
            run(std::integral_constant<size_t, 3>{});
        } else {
            run(std::integral_constant<size_t, 4>{});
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

bool AllOpaque(const uint8_t* rgba, int32_t width, int32_t height) {
    const size_t count = PixelCount(width, height);
    uint8_t all = 255;
    for (size_t i = 0; i < count; ++i) all &= rgba[i * 4 + 3];  // no early exit: the loop vectorises
    return all == 255;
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

void DilateTransparentColour(uint8_t* rgba, int32_t width, int32_t height) {
    const size_t count = PixelCount(width, height);
    size_t seeds = 0;
    for (size_t i = 0; i < count; ++i) seeds += rgba[4 * i + 3] != 0;
    if (seeds == 0 || seeds == count) return;
    const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    // ring[i]: the chessboard distance to the nearest pixel with alpha, exact from one sweep down
    // and one up, each taking the four neighbours already swept.
    const auto far = static_cast<uint32_t>(w + h);
    std::vector<uint32_t> ring(count);
    for (size_t i = 0; i < count; ++i) ring[i] = rgba[4 * i + 3] != 0 ? 0 : far;
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            uint32_t& d = ring[y * w + x];
            if (x > 0) d = std::min(d, ring[y * w + x - 1] + 1);
            if (y == 0) continue;
            const size_t up = (y - 1) * w + x;
            d = std::min(d, ring[up] + 1);
            if (x > 0) d = std::min(d, ring[up - 1] + 1);
            if (x + 1 < w) d = std::min(d, ring[up + 1] + 1);
        }
    }
    for (size_t y = h; y-- > 0;) {
        for (size_t x = w; x-- > 0;) {
            uint32_t& d = ring[y * w + x];
            if (x + 1 < w) d = std::min(d, ring[y * w + x + 1] + 1);
            if (y + 1 == h) continue;
            const size_t down = (y + 1) * w + x;
            d = std::min(d, ring[down] + 1);
            if (x > 0) d = std::min(d, ring[down - 1] + 1);
            if (x + 1 < w) d = std::min(d, ring[down + 1] + 1);
        }
    }
    // The transparent pixels ring by ring (rows in order within a ring), so that each takes the
    // mean of neighbours one ring nearer, which already hold their colour.
    uint32_t rings = 0;
    for (size_t i = 0; i < count; ++i) rings = std::max(rings, ring[i]);
    std::vector<size_t> start(static_cast<size_t>(rings) + 2, 0);
    for (size_t i = 0; i < count; ++i) ++start[ring[i] + 1];
    for (size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    std::vector<uint32_t> order(count - seeds);
    for (size_t i = 0; i < count; ++i) {
        if (ring[i] != 0) order[start[ring[i]]++ - seeds] = static_cast<uint32_t>(i);
    }
    for (const uint32_t i : order) {
        const size_t x = i % w, y = i / w;
        const uint32_t nearer = ring[i] - 1;
        uint32_t sum[3] = {0, 0, 0}, taken = 0;
        for (size_t ny = y > 0 ? y - 1 : y; ny <= y + 1 && ny < h; ++ny) {
            for (size_t nx = x > 0 ? x - 1 : x; nx <= x + 1 && nx < w; ++nx) {
                const size_t n = ny * w + nx;
                if (ring[n] != nearer) continue;
                for (size_t c = 0; c < 3; ++c) sum[c] += rgba[4 * n + c];
                ++taken;
            }
        }
        for (size_t c = 0; c < 3; ++c) rgba[4 * size_t{i} + c] = static_cast<uint8_t>((sum[c] + taken / 2) / taken);
    }
}

namespace {

// above[t]: the pixels whose alpha is at least t, t = 0..256.
std::array<size_t, 257> AlphaAtLeast(const uint8_t* rgba, size_t count) {
    std::array<size_t, 257> above{};
    for (size_t i = 0; i < count; ++i) ++above[rgba[4 * i + 3]];
    for (size_t t = 255; t-- > 0;) above[t] += above[t + 1];
    return above;
}

}  // namespace

double AlphaCoverage(const uint8_t* rgba, int32_t width, int32_t height, int32_t reference) {
    const size_t count = PixelCount(width, height);
    if (count == 0) return 0.0;
    const size_t t = static_cast<size_t>(std::clamp(reference, 0, 256));
    return static_cast<double>(AlphaAtLeast(rgba, count)[t]) / static_cast<double>(count);
}

double MatchAlphaCoverage(uint8_t* rgba, int32_t width, int32_t height, int32_t reference, double target) {
    const size_t count = PixelCount(width, height);
    if (count == 0 || reference < 1 || reference > 255) return 1.0;
    const std::array<size_t, 257> above = AlphaAtLeast(rgba, count);
    // With factor (reference - 0.5) / (t - 0.5) exactly the pixels of alpha t and above round to at
    // least reference, with a margin of more than 1/1000 either side; t = reference is factor 1.
    const double r = reference - 0.5;
    const auto miss = [&](int32_t t) {
        return std::fabs(static_cast<double>(above[static_cast<size_t>(t)]) / static_cast<double>(count) - target);
    };
    int32_t best = reference;
    for (int32_t t = 1; t <= 256; ++t) {
        const double d = miss(t), bestMiss = miss(best);
        if (d < bestMiss || (d == bestMiss && std::abs(t - reference) < std::abs(best - reference))) best = t;
    }
    if (best == reference) return 1.0;
    const double factor = r / (best - 0.5);
    std::array<uint8_t, 256> scaled;
    for (size_t a = 0; a < 256; ++a) {
        scaled[a] = static_cast<uint8_t>(std::min(255.0, std::floor(static_cast<double>(a) * factor + 0.5)));
    }
    for (size_t i = 0; i < count; ++i) rgba[4 * i + 3] = scaled[rgba[4 * i + 3]];
    return factor;
}

void RenormaliseNormals(uint8_t* rgba, int32_t width, int32_t height) {
    const size_t count = PixelCount(width, height);
    for (size_t i = 0; i < count; ++i, rgba += 4) {
        double v[3], squares = 0.0;
        for (size_t c = 0; c < 3; ++c) {
            v[c] = rgba[c] / 127.5 - 1.0;
            squares += v[c] * v[c];
        }
        const double scale = 127.5 / std::sqrt(squares);
        // v * scale + 128 is the rounded byte plus a half, never below 0.5: truncation rounds it.
        for (size_t c = 0; c < 3; ++c) rgba[c] = static_cast<uint8_t>(std::min(255.0, v[c] * scale + 128.0));
    }
}
