// EncodeDxt on a chosen SIMD path, so tests can hold every path to the same bytes. The path must
// be one the processor runs (SimdPathAvailable); EncodeDxt itself takes BestSimdPath().
#pragma once

#include "encoder/block_kernels.h"
#include "encoder/encode_dxt.h"

int EncodeDxtOnPath(dxt::SimdPath path, const uint8_t* pixels, int32_t width, int32_t height, int32_t rowPitch,
                    int32_t pixelLayout, const EncoderSettings& settings, EncoderWriteCallback write, void* user,
                    const EncoderRect* rect = nullptr);
