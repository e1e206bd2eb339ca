// Decoder of S3TC blocks: 5:6:5 endpoints widened by bit replication, colours between them by
// truncating integer division (as libsquish and most software decoders do).
#include "encoder/dxt_decode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "encoder/dxt_block.h"
#include "encoder/encode_dxt.h"

namespace {

// Each decoder writes a block's 4 x 4 pixels into rows `stride` pixels apart.

// Four-colour mode is forced for the colour half of DXT3 and DXT5 blocks. The palette is made as
// whole pixel words: written a byte at a time and read a word at a time, each read waited for
// the bytes to reach memory, which was most of what decoding cost.
struct ColourPalette {
    uint32_t words[4];
    uint32_t bits;  // the 16 indices, pixel 0 in the lowest two
};

inline ColourPalette PaletteOf(const uint8_t* block, bool allowThreeColour) {
    const uint16_t c0 = dxt::ReadLe16(block);
    const uint16_t c1 = dxt::ReadLe16(block + 2);
    uint8_t a[3], b[3];
    dxt::Expand565(c0, a);
    dxt::Expand565(c1, b);
    const bool fourColour = !allowThreeColour || c0 > c1;
    const auto word = [](uint32_t r, uint32_t g, uint32_t bl, uint32_t alpha) { return r | g << 8 | bl << 16 | alpha << 24; };
    static_assert(std::endian::native == std::endian::little);
    ColourPalette palette;
    palette.words[0] = word(a[0], a[1], a[2], 255);
    palette.words[1] = word(b[0], b[1], b[2], 255);
    if (fourColour) {
        palette.words[2] = word((2u * a[0] + b[0]) / 3, (2u * a[1] + b[1]) / 3, (2u * a[2] + b[2]) / 3, 255);
        palette.words[3] = word((a[0] + 2u * b[0]) / 3, (a[1] + 2u * b[1]) / 3, (a[2] + 2u * b[2]) / 3, 255);
    } else {
        palette.words[2] = word((a[0] + b[0]) / 2u, (a[1] + b[1]) / 2u, (a[2] + b[2]) / 2u, 255);
        palette.words[3] = 0;
    }
    palette.bits = static_cast<uint32_t>(block[4]) | static_cast<uint32_t>(block[5]) << 8 |
                   static_cast<uint32_t>(block[6]) << 16 | static_cast<uint32_t>(block[7]) << 24;
    return palette;
}

void DecodeColour(const uint8_t* block, bool allowThreeColour, uint8_t* out, size_t stride) {
    const ColourPalette palette = PaletteOf(block, allowThreeColour);
    uint32_t bits = palette.bits;
    for (int y = 0; y < 4; ++y, out += stride * 4) {
        for (int x = 0; x < 4; ++x, bits >>= 2) std::memcpy(out + 4 * x, &palette.words[bits & 3], 4);
    }
}

#if defined(__x86_64__)
// With SSSE3 a row of four pixels is one byte shuffle of the palette: for each index byte, the
// shuffle that puts index k's four bytes in pixel k's place.
struct RowShuffles {
    alignas(16) uint8_t control[256][16];
};

const RowShuffles kRowShuffles = [] {
    RowShuffles shuffles{};
    for (int b = 0; b < 256; ++b) {
        for (int x = 0; x < 4; ++x) {
            for (int c = 0; c < 4; ++c) shuffles.control[b][4 * x + c] = static_cast<uint8_t>(4 * ((b >> (2 * x)) & 3) + c);
        }
    }
    return shuffles;
}();

const bool kShuffles = [] {
    __builtin_cpu_init();  // made before main: the detection may not have run yet
    return __builtin_cpu_supports("ssse3") != 0;
}();

__attribute__((target("ssse3"))) void DecodeColourShuffled(const uint8_t* block, bool allowThreeColour, uint8_t* out,
                                                           size_t stride) {
    const ColourPalette palette = PaletteOf(block, allowThreeColour);
    // Made in registers: stored as words and read as one vector, the read would wait for them.
    const __m128i words = _mm_set_epi32(static_cast<int>(palette.words[3]), static_cast<int>(palette.words[2]),
                                        static_cast<int>(palette.words[1]), static_cast<int>(palette.words[0]));
    uint32_t bits = palette.bits;
    for (int y = 0; y < 4; ++y, out += stride * 4, bits >>= 8) {
        const __m128i control = _mm_load_si128(reinterpret_cast<const __m128i*>(kRowShuffles.control[bits & 0xFF]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(words, control));
    }
}
#endif

// The colour half by whichever way this processor has.
inline void DecodeColourHalf(const uint8_t* block, bool allowThreeColour, uint8_t* out, size_t stride) {
#if defined(__x86_64__)
    if (kShuffles) {
        DecodeColourShuffled(block, allowThreeColour, out, stride);
        return;
    }
#endif
    DecodeColour(block, allowThreeColour, out, stride);
}

void DecodeExplicitAlpha(const uint8_t* block, uint8_t* out, size_t stride) {
    for (int i = 0; i < 16; ++i) {
        const int nibble = (block[i / 2] >> (4 * (i % 2))) & 15;
        out[(static_cast<size_t>(i / 4) * stride + static_cast<size_t>(i % 4)) * 4 + 3] = static_cast<uint8_t>(nibble * 17);
    }
}

void DecodeInterpolatedAlpha(const uint8_t* block, uint8_t* out, size_t stride) {
    uint8_t palette[8];
    dxt::AlphaPalette(block[0], block[1], palette);
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    for (int y = 0; y < 4; ++y, out += stride * 4) {
        for (int x = 0; x < 4; ++x, bits >>= 3) out[4 * x + 3] = palette[bits & 7];
    }
}

void DecodeBlockInto(const uint8_t* block, int32_t format, uint8_t* out, size_t stride) {
    if (format == kFormatDxt1) {
        DecodeColourHalf(block, true, out, stride);
        return;
    }
    DecodeColourHalf(block + 8, false, out, stride);
    if (format == kFormatDxt3) {
        DecodeExplicitAlpha(block, out, stride);
    } else {
        DecodeInterpolatedAlpha(block, out, stride);
    }
}

}  // namespace

void DecodeDxtBlock(const uint8_t* block, int32_t format, uint8_t rgba[64]) { DecodeBlockInto(block, format, rgba, 4); }

bool DecodeDxtLevel(const uint8_t* blocks, size_t byteCount, int32_t width, int32_t height,
                    int32_t format, std::vector<uint8_t>* rgba) {
    if (width <= 0 || height <= 0 || rgba == nullptr) return false;
    if (format != kFormatDxt1 && format != kFormatDxt3 && format != kFormatDxt5) return false;
    if (blocks == nullptr || byteCount < DxtLevelBytes(width, height, format)) return false;
    const size_t blockBytes = format == kFormatDxt1 ? 8 : 16;
    const int32_t blocksWide = static_cast<int32_t>((static_cast<int64_t>(width) + 3) / 4);
    const int32_t blocksHigh = static_cast<int32_t>((static_cast<int64_t>(height) + 3) / 4);
    // Every pixel is written below: a reused buffer is not cleared first.
    rgba->resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    uint8_t decoded[64];
    for (int32_t by = 0; by < blocksHigh; ++by) {
        for (int32_t bx = 0; bx < blocksWide; ++bx) {
            const size_t blockIndex = static_cast<size_t>(by) * static_cast<size_t>(blocksWide) +
                                      static_cast<size_t>(bx);
            const int32_t rows = std::min(4, height - by * 4);
            const int32_t cols = std::min(4, width - bx * 4);
            // Whole blocks straight into the level; those cut by its edge through a block of their own.
            if (rows == 4 && cols == 4) {
                DecodeBlockInto(blocks + blockIndex * blockBytes, format,
                                rgba->data() + (static_cast<size_t>(by) * 4 * static_cast<size_t>(width) +
                                                static_cast<size_t>(bx) * 4) * 4,
                                static_cast<size_t>(width));
                continue;
            }
            DecodeDxtBlock(blocks + blockIndex * blockBytes, format, decoded);
            for (int32_t y = 0; y < rows; ++y) {
                uint8_t* dst = rgba->data() + (static_cast<size_t>(by * 4 + y) * static_cast<size_t>(width) +
                                               static_cast<size_t>(bx) * 4) * 4;
                std::memcpy(dst, decoded + y * 16, static_cast<size_t>(cols) * 4);
            }
        }
    }
    return true;
}
