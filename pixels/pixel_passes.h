// Pixel passes over 8-bit RGBA stores (4 bytes per pixel, rows from the top, pitch 4 * w), in place.
#pragma once

#include <array>
#include <cstdint>

class ImageLog;
class TexImage;
struct TextureOptions;

// Mean R, G, B of every pixel (alpha 255), rounded halves up; 64-bit sums. Leaves image as RGBA,
// or as RGB when it is. AverageColour also reads RGB stores (bytesPerPixel 3).
std::array<uint8_t, 4> MeasureAverageColour(TexImage& image);
std::array<uint8_t, 4> AverageColour(const uint8_t* rgba, int32_t width, int32_t height, int bytesPerPixel = 4);

// Clamps each channel of level's pixels to the opaque bounds (format code 0) or the transparent
// bounds (other codes); traces its bounds in log when VerboseCompress[level] is set.
void ClampLevelColours(int level, const TextureOptions& options, ImageLog& log, int formatCode,
                       uint8_t* rgba, int32_t width, int32_t height);
// False when ClampLevelColours leaves every R, G and B as it is (the default bounds; the opaque
// ones clamp alpha to 255, which no DXT1 block holds).
bool ClampsRgb(int level, const TextureOptions& options, int formatCode);
// The same clamp without the trace; bounds are {min R, max R, min G, max G, min B, max B, min A, max A}.
void ClampChannels(uint8_t* rgba, int32_t width, int32_t height, const std::array<int32_t, 8>& bounds);

// True when every alpha is 255: such a store encodes to the same DXT1 blocks as its RGB.
bool AllOpaque(const uint8_t* rgba, int32_t width, int32_t height);

// Clears a frame of n pixels at every edge to transparent black (n may exceed a side).
void DrawAlphaBorder(uint8_t* rgba, int32_t width, int32_t height, int32_t n);

// Fills the RGB of every fully transparent pixel (alpha 0) from the nearest pixels with alpha above
// 0, in rings of growing distance (8 neighbours, no wrap at the edges): each ring pixel takes the
// rounded mean of its neighbours in the ring before. Alpha is untouched; a picture without any
// alpha above 0, or without any alpha 0, is left as it is.
void DilateTransparentColour(uint8_t* rgba, int32_t width, int32_t height);

// Share of the pixels whose alpha is at least reference (0 for no pixels).
double AlphaCoverage(const uint8_t* rgba, int32_t width, int32_t height, int32_t reference);
// Scales alpha (rounded, clamped to 255) by the factor that brings AlphaCoverage(reference) nearest
// target, the factor nearest 1 among equals: each threshold a scaled picture can have is tried on
// the level's alpha histogram. reference 1..255; returns the factor, 1 when nothing changed.
double MatchAlphaCoverage(uint8_t* rgba, int32_t width, int32_t height, int32_t reference, double target);

// Makes each pixel's R, G, B, read as a vector (byte / 127.5 - 1), unit length again, rounded back;
// alpha is untouched. A byte vector is never of length zero.
void RenormaliseNormals(uint8_t* rgba, int32_t width, int32_t height);
