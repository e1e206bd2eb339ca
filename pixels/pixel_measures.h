// What a report measures of a level and the small pictures it shows of one: PSNR and the largest
// error over every byte of two pictures, the area-averaged thumbnail, and the heat map of their
// differences. Each is one pass over the pixels (a level's passes were most of what a report cost
// on large textures). Pixels are 8-bit RGBA, rows from the top, no padding; plain functions over
// spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

struct PixelError {
    double psnr = 0;  // dB; infinite when a and b are equal
    uint32_t maxError = 0;
};
// Over every byte of two pictures of one size, alpha included.
PixelError ComparePixels(std::span<const uint8_t> a, std::span<const uint8_t> b);
// PSNR of `bytes` bytes whose differences' squares add up to squares; infinite for none.
double Psnr(uint64_t squares, size_t bytes);

// The size that fits maxSide on the longer side, keeping the proportions (at least 1 each): a
// thumbnail's and a heat map's.
void FitInside(int32_t width, int32_t height, int32_t maxSide, int32_t* w, int32_t* h);
// Area-averaged down to at most maxSide on the longer side; a picture that fits is copied. pixels
// has 3 (opaque) or 4 channels; the thumbnail always 4.
Picture Thumbnail(std::span<const uint8_t> pixels, int32_t width, int32_t height, int channels, int32_t maxSide);
// Per pixel the largest channel difference, four times brighter, from black through red and yellow
// to white, opaque; shrinking keeps the largest difference of each area, so no loss hides.
// *error, when given, receives ComparePixels(expected, decoded), found in the same pass.
Picture HeatMap(std::span<const uint8_t> expected, std::span<const uint8_t> decoded, int32_t width,
                int32_t height, int32_t maxSide, PixelError* error = nullptr);
// heat's pixels from each cell's largest difference (worst, one byte a cell), coloured as HeatMap's;
// heat's size is the caller's.
void HeatColours(const std::vector<uint8_t>& worst, Picture* heat);

// B G R (A) to R G B (A) in place.
void SwapRedBlue(std::span<uint8_t> pixels, int channels);
