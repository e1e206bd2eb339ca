// The reference DXT encoder, for tests and benchmarks only: the program never links it, so it never
// needs libsquish. Both keep EncodeDxt's contract (layout, settings, edge blocks, four-colour
// repair) over libsquish's block fits, so the default encoder can be held against them.
#pragma once

#include "encoder/encode_dxt.h"

// Iterative cluster fit for high quality, cluster fit for the lower setting.
int EncodeDxtReference(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowPitch,
                       int32_t pixelLayout, const EncoderSettings& settings, EncoderWriteCallback write,
                       void* user, const EncoderRect* rect = nullptr);

// Range fit whatever the quality (four-colour): the yardstick of the lower setting.
int EncodeDxtRangeFit(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowPitch,
                      int32_t pixelLayout, const EncoderSettings& settings, EncoderWriteCallback write,
                      void* user, const EncoderRect* rect = nullptr);
