// ResamplePixels (and ResamplePixelsToSizes) on a chosen SIMD path, so tests can hold every path to the same bytes. False, as
// well, for a path the processor does not run (SimdPathAvailable); ResamplePixels takes BestSimdPath().
#pragma once

#include <cstdint>
#include <span>

#include "pixels/resample.h"
#include "platform/simd_path.h"

bool ResamplePixelsOnPath(dxt::SimdPath path, std::span<const uint8_t> src, int32_t srcWidth, int32_t srcHeight,
                          std::span<uint8_t> dst, int32_t dstWidth, int32_t dstHeight, int32_t channels,
                          int32_t algorithm);
bool ResamplePixelsToSizesOnPath(dxt::SimdPath path, std::span<const uint8_t> src, int32_t srcWidth,
                                 int32_t srcHeight, std::span<const ResampleTarget> targets, int32_t channels);
