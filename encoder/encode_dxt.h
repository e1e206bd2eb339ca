// EncodeDxt: encodes one level of 8-bit RGB or RGBA pixels into S3TC blocks (DXT1/BC1, DXT3/BC2,
// DXT5/BC3) and delivers them through the write callback: each part of the encoder's own header with
// a null LevelInfo (callers may ignore those), then all blocks of the level in one single call with
// a non-null LevelInfo. Blocks are laid out as a DDS level holds them: rows of 4x4 blocks from the
// top, left to right; partial blocks at the right and bottom edges are encoded (edge pixels repeat),
// so every size from 1x1 up gives ceil(w/4)*ceil(h/4) blocks. With fourColourOnly every DXT1 block
// has its first endpoint greater than its second, or is a solid block in four-colour form.
// Thread-safe; the bytes never depend on thread count or SIMD path. Each thread hands the blocks
// over from one buffer of its own, which a callback that encodes again would overwrite.
#pragma once

#include <cstddef>
#include <cstdint>

enum EncoderQuality : int32_t {
    kQualityLower = 68,  // fast mode
    kQualityHigh = 72,   // best mode
};
enum EncoderFormat : int32_t {
    kFormatDxt1 = 0,
    kFormatDxt3 = 2,
    kFormatDxt5 = 3,
};
enum EncoderPixelLayout : int32_t {
    kLayoutRGBA = 0,  // 4 bytes per pixel R, G, B, A
    kLayoutRGB = 2,   // 3 bytes per pixel R, G, B; alpha taken as 255
};

struct EncoderSettings {
    int32_t quality = kQualityHigh;
    int32_t mipGeneration = 32;  // 32: none, encode exactly the level given
    int32_t textureKind = 0;     // 0: plain two-dimensional texture
    int32_t format = kFormatDxt1;
    bool oneBitAlpha = false;  // snap alpha to 0 (0..127) or 255 (128..255) first
    bool alphaBorder = false;
    bool colourBorder = false;
    bool fadeColour = false;
    bool fadeAlpha = false;
    bool ditherColour = false;
    bool ditherLevel0 = false;
    bool swapRedBlue = false;     // pixels are B, G, R (A)
    bool fourColourOnly = true;   // DXT1 only: never use the three-colour block mode
};

struct LevelInfo {
    int32_t level = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = kFormatDxt1;
};

struct EncoderRect {
    int32_t x, y, width, height;
};

// Returns 0 to go on.
using EncoderWriteCallback = int (*)(const void* data, size_t byteCount, const LevelInfo* level,
                                     void* user);

// Returns 0 on success, non-zero if nothing was delivered (bad arguments). rect null: whole image.
int EncodeDxt(const uint8_t* pixels, int32_t width, int32_t height, int32_t rowPitch, int32_t pixelLayout,
              const EncoderSettings& settings, EncoderWriteCallback write, void* user,
              const EncoderRect* rect = nullptr);

// Bytes of one level's blocks: ceil(w/4) * ceil(h/4) * (8 for DXT1, 16 otherwise).
size_t DxtLevelBytes(int32_t width, int32_t height, int32_t format);
