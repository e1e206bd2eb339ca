// ResamplePixels: separable resampling of 8-bit pixels with the filter of a SCALEALGORITHM number.
// src holds srcWidth x srcHeight pixels of `channels` bytes (3 or 4), rows top first, no padding;
// dst receives dstWidth x dstHeight pixels in the same layout. Every channel, alpha included, is
// filtered alike. A reduction stretches the kernel by the reduction factor, so every source pixel
// contributes; an enlargement samples the kernel at its own width. Weights are normalised per
// destination pixel and the edge pixels are repeated past the border. Results are rounded and
// clamped to 0..255, and the same input always gives the same bytes. Returns false, leaving dst
// alone, for sizes below 1, other channel counts, or spans too small for the sizes.
// ResamplePixelsToSizes gives each target the bytes ResamplePixels gives it, for several sizes and
// filters of one source in one pass over its rows (each row made float once for all): for the
// small levels, where that conversion is much of the work. On an image's threads the targets are
// shared among them, each share in its own pass. It refuses (false, every destination alone) when
// ResamplePixels would refuse any target.
#pragma once

#include <cstdint>
#include <span>

// Numbers outside SCALEALGORITHM_NEAREST..SCALEALGORITHM_MITCHELL resample with Lanczos3.
bool ResamplePixels(std::span<const uint8_t> src, int32_t srcWidth, int32_t srcHeight,
                    std::span<uint8_t> dst, int32_t dstWidth, int32_t dstHeight, int32_t channels,
                    int32_t algorithm);

struct ResampleTarget {
    std::span<uint8_t> dst;
    int32_t width, height;
    int32_t algorithm;
};

bool ResamplePixelsToSizes(std::span<const uint8_t> src, int32_t srcWidth, int32_t srcHeight,
                           std::span<const ResampleTarget> targets, int32_t channels);
