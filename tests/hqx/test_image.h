// Helpers for the hqx tests: small images of 32-bit words, drawn from text art or made by a
// function, magnified through the public calls, transformed, and saved as PNG for people to look at.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "hqx/hqx.h"

namespace hqxtest {

// A pixel as the texture build hands it over: bytes R, G, B, A in memory, read as one word.
inline uint32_t Rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    const uint8_t bytes[4] = {r, g, b, a};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

inline uint8_t Channel(uint32_t word, int c) {
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    return bytes[c];
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x]; }
    uint32_t& At(int x, int y) { return pixels[size_t(y) * width + x]; }
    bool operator==(const Image&) const = default;
};

// For test failure messages: the size and the first pixels.
inline void PrintTo(const Image& img, std::ostream* os) {
    *os << img.width << "x" << img.height << " {" << std::hex;
    for (size_t i = 0; i < img.pixels.size() && i < 8; ++i) *os << " " << img.pixels[i];
    *os << std::dec << " ...}";
}

// Where two images of one size first differ, as "x,y", or "" when they are equal.
inline std::string FirstDifference(const Image& a, const Image& b) {
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.pixels[size_t(y) * a.width + x] != b.pixels[size_t(y) * b.width + x])
                return std::to_string(x) + "," + std::to_string(y);
    return "";
}

inline Image Crop(const Image& img, int x0, int y0, int width, int height) {
    Image out{width, height, std::vector<uint32_t>(size_t(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.pixels[size_t(y) * width + x] = img.pixels[size_t(y + y0) * img.width + x + x0];
    return out;
}

inline Image Blank(int width, int height, uint32_t fill) {
    return Image{width, height, std::vector<uint32_t>(size_t(width) * height, fill)};
}

inline Image Generate(int width, int height, const std::function<uint32_t(int, int)>& pixel) {
    Image img = Blank(width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) img.At(x, y) = pixel(x, y);
    return img;
}

// Rows of equal length; each character is looked up in the palette.
inline Image FromArt(const std::vector<std::string>& rows, const std::map<char, uint32_t>& palette) {
    return Generate(int(rows[0].size()), int(rows.size()),
                    [&](int x, int y) { return palette.at(rows[y][x]); });
}

// scale is 2 or 4. The destination is allocated to the exact size so that the sanitizers see any
// write outside it; it starts as `fill`.
inline Image Magnify(const Image& src, int scale, uint32_t fill = 0) {
    Image out = Blank(src.width * scale, src.height * scale, fill);
    if (scale == 2) hq2x_32(src.pixels.data(), out.pixels.data(), src.width, src.height);
    if (scale == 4) hq4x_32(src.pixels.data(), out.pixels.data(), src.width, src.height);
    return out;
}

inline Image Nearest(const Image& src, int scale) {
    return Generate(src.width * scale, src.height * scale,
                    [&](int x, int y) { return src.At(x / scale, y / scale); });
}

inline Image MirrorX(const Image& img) {
    return Generate(img.width, img.height, [&](int x, int y) { return img.At(img.width - 1 - x, y); });
}
inline Image MirrorY(const Image& img) {
    return Generate(img.width, img.height, [&](int x, int y) { return img.At(x, img.height - 1 - y); });
}
inline Image Transpose(const Image& img) {
    return Generate(img.height, img.width, [&](int x, int y) { return img.At(y, x); });
}

// Writes name.png under the build folder's hqx-pictures/; returns the path written, or "" on failure.
std::string SavePicture(const Image& img, const std::string& name);

}  // namespace hqxtest
