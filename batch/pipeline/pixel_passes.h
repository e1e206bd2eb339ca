// Pixel passes over 8-bit RGBA stores (4 bytes per pixel, rows from the top, pitch 4 * w), in place.
#pragma once

#include <array>
#include <cstdint>

class ImageLog;
class TexImage;
struct TextureOptions;

// Mean R, G, B of every pixel (alpha 255), rounded halves up; 64-bit sums. Leaves image as RGBA.
std::array<uint8_t, 4> MeasureAverageColour(TexImage& image);
std::array<uint8_t, 4> AverageColour(const uint8_t* rgba, int32_t width, int32_t height);

// Clamps each channel of level's pixels to the opaque bounds (format code 0) or the transparent
// bounds (other codes); traces its bounds in log when VerboseCompress[level] is set.
void ClampLevelColours(int level, const TextureOptions& options, ImageLog& log, int formatCode,
                       uint8_t* rgba, int32_t width, int32_t height);
// The same clamp without the trace; bounds are {min R, max R, min G, max G, min B, max B, min A, max A}.
void ClampChannels(uint8_t* rgba, int32_t width, int32_t height, const std::array<int32_t, 8>& bounds);

// Clears a frame of n pixels at every edge to transparent black (n may exceed a side).
void DrawAlphaBorder(uint8_t* rgba, int32_t width, int32_t height, int32_t n);
