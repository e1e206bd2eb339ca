// Test fixtures for the conversion tests: source pictures written as uncompressed TGA files (top row
// first), and a rules-file writer. Pixels come from a function of (x, y) so a fixture states its
// pattern in one line.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace fixtures {

struct Rgba {
    uint8_t r, g, b, a;
};
using PixelFn = std::function<Rgba(int x, int y)>;

// channels 3 (no alpha stored) or 4.
inline void WriteTga(const std::string& path, int width, int height, int channels, const PixelFn& pixel) {
    std::string bytes(18, '\0');
    bytes[2] = 2;  // uncompressed true colour
    bytes[12] = static_cast<char>(width & 0xFF);
    bytes[13] = static_cast<char>(width >> 8);
    bytes[14] = static_cast<char>(height & 0xFF);
    bytes[15] = static_cast<char>(height >> 8);
    bytes[16] = static_cast<char>(channels * 8);
    bytes[17] = static_cast<char>((channels == 4 ? 8 : 0) | 0x20);  // alpha bits, top-left origin
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgba p = pixel(x, y);
            bytes += static_cast<char>(p.b);
            bytes += static_cast<char>(p.g);
            bytes += static_cast<char>(p.r);
            if (channels == 4) bytes += static_cast<char>(p.a);
        }
    }
    testsupport::WriteFile(path, bytes);
}

inline PixelFn Solid(Rgba colour) {
    return [colour](int, int) { return colour; };
}

// A colour ramp with alpha graded from 0 to 255 across the width.
inline PixelFn GradedAlpha(int width) {
    return [width](int x, int y) {
        return Rgba{static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1)), static_cast<uint8_t>(y * 7),
                    static_cast<uint8_t>(128 + (x ^ y) % 64), static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1))};
    };
}

// An opaque pattern with edges, so resampling filters differ visibly.
inline PixelFn Checker(int cell) {
    return [cell](int x, int y) {
        const bool on = ((x / cell) + (y / cell)) % 2 == 0;
        return on ? Rgba{230, 200, 40, 255} : Rgba{20, 60, 180, 255};
    };
}

// n bytes of noise, the same for the same seed.
inline std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Alpha only 0 or 255 (the left half transparent).
inline PixelFn OneBitAlpha(int width) {
    return [width](int x, int y) {
        return Rgba{static_cast<uint8_t>(40 + y), 120, 200, static_cast<uint8_t>(x < width / 2 ? 0 : 255)};
    };
}

}  // namespace fixtures
