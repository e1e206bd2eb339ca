// Reduction in linear light, for sRGB-encoded colour: R, G and B are decoded with the exact sRGB
// curve (a 256-entry table), filtered in float, encoded back with the exact inverse curve and
// rounded; alpha is filtered as it is. The filters are the resampler's weights of the nine
// SCALEALGORITHM kernels (pixels/resample_filters.h): separable, a reduction stretches the kernel
// by the reduction factor, weights are normalised per destination pixel, edge pixels repeat past
// the border; here they are floats, since the values are linear light in float. Rows are
// filtered into a small ring, so memory stays a few rows of the source. The same input always
// gives the same bytes (the file is built without fused multiply-adds).
#pragma once

#include <cstdint>
#include <span>

// The sRGB curve as the path uses it: byte to linear 0..1, and linear 0..1 back to the rounded byte.
float DecodeSrgb(uint8_t value);
uint8_t EncodeSrgb(float linear);

// src: srcWidth x srcHeight RGBA pixels; dst: dstWidth x dstHeight, neither larger than the source.
// Numbers outside SCALEALGORITHM_NEAREST..SCALEALGORITHM_MITCHELL filter with Lanczos3. False,
// leaving dst alone, for sizes below 1, a larger destination or spans too small for the sizes.
bool ReduceInLinearLight(std::span<const uint8_t> src, int32_t srcWidth, int32_t srcHeight, std::span<uint8_t> dst,
                         int32_t dstWidth, int32_t dstHeight, int32_t algorithm);
