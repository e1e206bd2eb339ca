// Test helpers for the block encoders: deterministic test pictures, a collecting write callback,
// and PSNR over decoded levels.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"
#include "tests/support/reference/reference_encoder.h"

namespace enctest {

using EncodeFn = int (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, const EncoderSettings&,
                         EncoderWriteCallback, void*, const EncoderRect*);

struct NamedEncoder {
    std::string name;
    EncodeFn encode;
};

// Tests loop over this list, so an encoder added here has to meet all their size, quality and
// exactness checks.
inline std::vector<NamedEncoder> AllEncoders() {
    return {{"default", &EncodeDxt}, {"reference", &EncodeDxtReference}};
}

struct Image {
    int32_t width = 0, height = 0;
    int bytesPerPixel = 4;
    std::vector<uint8_t> pixels;
    // Rows are packed, with width as the stride and no range check. Changing width after the
    // pixels are laid out makes this point at the wrong place.
    uint8_t* At(int32_t x, int32_t y) {
        return pixels.data() + (static_cast<size_t>(y) * width + x) * bytesPerPixel;
    }
};

// All bytes start at zero, so a 4-byte picture is transparent until its alpha is set.
inline Image MakeImage(int32_t w, int32_t h, int bpp = 4) {
    Image img;
    img.width = w;
    img.height = h;
    img.bytesPerPixel = bpp;
    img.pixels.assign(static_cast<size_t>(w) * h * bpp, 0);
    return img;
}

// Smooth gradients and waves, fine noise, and a few hard-edged shapes; alpha has soft and hard parts.
inline Image NaturalImage(int32_t w, int32_t h, uint32_t seed = 1) {
    Image img = MakeImage(w, h);
    // Unsigned arithmetic wraps by definition, so a given seed always yields the same noise
    // sequence.
    uint32_t state = seed * 2654435761u + 12345u;
    auto noise = [&state]() {
        state = state * 1664525u + 1013904223u;
        // Uses the top byte, as the low bits of such a generator repeat after short periods. The
        // result runs from -8 to 8.
        return static_cast<int>((state >> 24) % 17) - 8;
    };
    // Limits the value before rounding, so the cast always gets 0 to 255.
    auto clamp = [](double v) { return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
            double r = 40 + 160 * u + 30 * std::sin(v * 9.0);
            double g = 70 + 120 * v + 25 * std::sin((u + v) * 13.0);
            double b = 180 - 120 * u * v + 20 * std::cos(u * 17.0);
            double a = 255 * (0.5 + 0.5 * std::sin(u * 7.0 + v * 3.0));
            const double dx = u - 0.6, dy = v - 0.4;
            // The radius is 0.2 of the picture's width and height, as 0.2 squared is 0.04.
            if (dx * dx + dy * dy < 0.04) {  // a bright disc with a hard rim
                r = 230, g = 210, b = 60, a = 255;
            }
            // Comes after the disc so that a stripe crossing it wins and turns its alpha from 255
            // to 0. The stripes cover columns 0 to 4, 37 to 41 and so on.
            if (x % 37 < 5 && y > h / 3) {  // dark stripes
                r *= 0.3, g *= 0.3, b *= 0.4, a = 0;
            }
            uint8_t* p = img.At(x, y);
            // Four draws per pixel in a fixed order; reordering them would change the picture and
            // the PSNR measured on it. Noise also reaches alpha, so a stripe ends up between 0 and
            // 8.
            p[0] = clamp(r + noise());
            p[1] = clamp(g + noise());
            p[2] = clamp(b + noise());
            p[3] = clamp(a + noise());
        }
    }
    return img;
}

struct Encoded {
    // Starts as a failure, so a result that was never set cannot pass for success.
    int result = -1;
    int levelCalls = 0;
    LevelInfo info;
    std::vector<uint8_t> blocks;
};

// The user pointer must be an Encoded. Calls without a level are accepted but not counted, and a
// further level would replace the blocks of the one before.
inline int CollectLevel(const void* data, size_t byteCount, const LevelInfo* level, void* user) {
    auto* out = static_cast<Encoded*>(user);
    if (level == nullptr) return 0;
    ++out->levelCalls;
    out->info = *level;
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->blocks.assign(bytes, bytes + byteCount);
    return 0;
}

inline Encoded Encode(EncodeFn fn, const Image& img, const EncoderSettings& settings,
                      const EncoderRect* rect = nullptr, int32_t rowPitch = 0) {
    Encoded out;
    const int32_t layout = img.bytesPerPixel == 4 ? kLayoutRGBA : kLayoutRGB;
    // A pitch of 0 stands for packed rows, such as 36 bytes for 12 RGB pixels.
    const int32_t pitch = rowPitch ? rowPitch : img.width * img.bytesPerPixel;
    out.result = fn(img.pixels.data(), img.width, img.height, pitch, layout, settings, &CollectLevel, &out, rect);
    return out;
}

inline EncoderSettings Settings(int32_t format, int32_t quality, bool fourColourOnly = true) {
    EncoderSettings s;
    s.format = format;
    s.quality = quality;
    s.fourColourOnly = fourColourOnly;
    return s;
}

inline std::vector<uint8_t> Decode(const Encoded& e, int32_t w, int32_t h, int32_t format) {
    std::vector<uint8_t> rgba;
    DecodeDxtLevel(e.blocks.data(), e.blocks.size(), w, h, format, &rgba);
    return rgba;
}

// PSNR over the RGB channels (alpha: channel 3 only) of an RGBA or RGB source and decoded RGBA.
inline double Psnr(const Image& src, const std::vector<uint8_t>& decoded, bool alpha) {
    double sum = 0;
    size_t count = 0;
    for (int32_t i = 0; i < src.width * src.height; ++i) {
        const uint8_t* s = src.pixels.data() + static_cast<size_t>(i) * src.bytesPerPixel;
        const uint8_t* d = decoded.data() + static_cast<size_t>(i) * 4;
        // Alpha runs over channel 3 alone and therefore needs a 4-byte source.
        for (int c = alpha ? 3 : 0; c < (alpha ? 4 : 3); ++c) {
            const double e = static_cast<double>(s[c]) - d[c];
            sum += e * e;
            ++count;
        }
    }
    // Avoids dividing by zero. On a 4x4 RGB picture a single channel off by one already gives 64.9
    // dB, so 99 there means exact.
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * count / sum);
}

// Endpoints are stored low byte first: 00 F8 reads as 0xF800, whatever the byte order of the host.
inline uint16_t Endpoint(const uint8_t* colourBlock, int which) {
    return static_cast<uint16_t>(colourBlock[2 * which] | (colourBlock[2 * which + 1] << 8));
}

}  // namespace enctest
