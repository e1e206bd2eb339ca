// EncodeDxtReference: EncodeDxt's contract over libsquish's block fits (iterative cluster fit for
// high quality, cluster fit for the lower setting), with the same layout, settings and repairs.
// Tests and benchmarks compare the default encoder against it.
#pragma once

#include "encoder/encode_dxt.h"

int EncodeDxtReference(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowPitch,
                       int32_t pixelLayout, const EncoderSettings& settings, EncoderWriteCallback write,
                       void* user, const EncoderRect* rect = nullptr);
