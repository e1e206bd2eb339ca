// The one block loop behind EncodeDxt and EncodeDxtReference.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "encoder/block_coder.h"
#include "encoder/dxt_block.h"
#include "platform/parallel.h"

namespace dxt {

// Rewrites a DXT1 block so that decoders, which choose the mode by comparing the endpoints, read
// it in four-colour form. A block whose first endpoint is already greater stays untouched.
void MakeFourColour(uint8_t block[8]) {
    const uint16_t c0 = ReadLe16(block);
    const uint16_t c1 = ReadLe16(block + 2);
    if (c0 > c1) return;
    if (c0 < c1) {
        // Swapping the endpoints mirrors the palette: index 0 <-> 1 and 2 <-> 3.
        WriteLe16(block, c1);
        WriteLe16(block + 2, c0);
        // Each byte holds four two-bit indices, and the XOR flips the low bit of each: 0xE4 (0, 1,
        // 2, 3) becomes 0xB1 (1, 0, 3, 2). Without it the swapped endpoints would exchange the
        // pixels' colours.
        for (int i = 4; i < 8; ++i) block[i] ^= 0x55;
        return;
    }
    // Equal endpoints also mean three-colour mode, so they are forced apart and all pixels point
    // at the one that kept its value. Normally the second drops by one and index 0 is used. Zero
    // cannot drop without wrapping to 65535, so there the first rises to 1 and index 1 selects the
    // zero.
    if (c0 > 0) {
        WriteLe16(block + 2, static_cast<uint16_t>(c0 - 1));
        std::memset(block + 4, 0x00, 4);
    } else {
        WriteLe16(block, 1);
        std::memset(block + 4, 0x55, 4);
    }
}

namespace {

bool SettingsSupported(const EncoderSettings& s) {
    if (s.quality != kQualityHigh && s.quality != kQualityLower) return false;
    if (s.format != kFormatDxt1 && s.format != kFormatDxt3 && s.format != kFormatDxt5) return false;
    // Only the plain one-level encoding is built; asking for more must not pass silently.
    if (s.mipGeneration != 32 || s.textureKind != 0) return false;
    // swapRedBlue, oneBitAlpha and fourColourOnly are missing here because they are honoured: the
    // first two while gathering pixels, the last by the block coder through BlockParams.
    return !(s.alphaBorder || s.colourBorder || s.fadeColour || s.fadeAlpha || s.ditherColour ||
             s.ditherLevel0);
}

// A view of the caller's pixels that owns nothing. EncodeLevel checks the bounds before filling
// it, and the 64-bit pitch keeps row offsets from overflowing.
struct Source {
    const uint8_t* origin;  // first pixel of the rectangle
    int32_t width, height;  // of the rectangle
    int64_t rowPitch;
    int bytesPerPixel;
    bool swapRedBlue;
    bool oneBitAlpha;
};

// Gathers a block that may cross the right or bottom edge. Bit 4 * y + x of the mask is set only
// for pixels that exist; the repeated ones stay 0. In a 6x4 rectangle, block (1, 0) reads columns
// 4, 5, 5, 5 and gets mask 0x3333.
void GatherBlock(const Source& src, int32_t bx, int32_t by, uint8_t rgba[64], uint32_t* mask) {
    *mask = 0;
    for (int y = 0; y < 4; ++y) {
        // Clamped to the rectangle, not to the whole image, so padding never takes in pixels
        // beside the chosen area.
        const int32_t sy = std::min(by * 4 + y, src.height - 1);
        const uint8_t* row = src.origin + static_cast<int64_t>(sy) * src.rowPitch;
        for (int x = 0; x < 4; ++x) {
            const int32_t sx = std::min(bx * 4 + x, src.width - 1);
            if (by * 4 + y < src.height && bx * 4 + x < src.width) *mask |= 1u << (4 * y + x);
            const uint8_t* p = row + static_cast<int64_t>(sx) * src.bytesPerPixel;
            uint8_t* d = rgba + 4 * (4 * y + x);
            d[0] = src.swapRedBlue ? p[2] : p[0];
            d[1] = p[1];
            d[2] = src.swapRedBlue ? p[0] : p[2];
            uint8_t a = src.bytesPerPixel == 4 ? p[3] : 255;
            if (src.oneBitAlpha) a = a >= 128 ? 255 : 0;
            d[3] = a;
        }
    }
}

// A block wholly inside the image, with the layout and switches fixed at compile time.
template <int BytesPerPixel, bool SwapRedBlue, bool OneBitAlpha>
void GatherInside(const Source& src, int32_t bx, int32_t by, uint8_t rgba[64]) {
    // Must give the same bytes as GatherBlock for a full block, so a change to one belongs in
    // both. Nothing is clamped here: the caller has to make sure that all sixteen pixels exist.
    for (int y = 0; y < 4; ++y) {
        const uint8_t* p = src.origin + static_cast<int64_t>(by * 4 + y) * src.rowPitch +
                           static_cast<int64_t>(bx) * 4 * BytesPerPixel;
        uint8_t* d = rgba + 16 * y;
        if constexpr (BytesPerPixel == 4 && !SwapRedBlue && !OneBitAlpha) {
            std::memcpy(d, p, 16);
            continue;
        }
        if constexpr (BytesPerPixel == 3 && !SwapRedBlue) {
            // The row's twelve bytes as two words (x86 is little-endian), cut into four pixels
            // with alpha 255 (one-bit alpha leaves 255 alone); no byte past the row is read.
            uint64_t low;
            uint32_t high;
            std::memcpy(&low, p, 8);
            std::memcpy(&high, p + 8, 4);
            // Pixel n starts at byte 3n. Pixel 2 straddles the two words: low >> 48 supplies bytes
            // 6 and 7, and high << 16 puts byte 8 above them. The stray fourth byte of a pixel is
            // covered by the alpha OR.
            const uint32_t pixels[4] = {
                static_cast<uint32_t>(low) | 0xFF000000u,
                static_cast<uint32_t>(low >> 24) | 0xFF000000u,
                static_cast<uint32_t>(low >> 48) | (high << 16) | 0xFF000000u,
                (high >> 8) | 0xFF000000u,
            };
            std::memcpy(d, pixels, 16);
            continue;
        }
        for (int x = 0; x < 4; ++x, p += BytesPerPixel, d += 4) {
            d[0] = SwapRedBlue ? p[2] : p[0];
            d[1] = p[1];
            d[2] = SwapRedBlue ? p[0] : p[2];
            uint8_t a = BytesPerPixel == 4 ? p[3] : 255;
            if (OneBitAlpha) a = a >= 128 ? 255 : 0;
            d[3] = a;
        }
    }
}

// Blocks one thread takes at a time at least when a level is split: a few hundred microseconds.
constexpr int64_t kBlocksPerRange = 2048;

using InsideGather = void (*)(const Source&, int32_t, int32_t, uint8_t*);

// Turns the run-time switches into one function pointer, chosen once per level, so that the pixel
// loops carry no tests for them.
template <int BytesPerPixel>
InsideGather PickGather(bool swapRedBlue, bool oneBitAlpha) {
    if (swapRedBlue) {
        return oneBitAlpha ? &GatherInside<BytesPerPixel, true, true> : &GatherInside<BytesPerPixel, true, false>;
    }
    return oneBitAlpha ? &GatherInside<BytesPerPixel, false, true> : &GatherInside<BytesPerPixel, false, false>;
}

}  // namespace

// Checks the arguments, gathers and codes every block into its final place, then delivers the
// level with one write on the calling thread. Every non-zero return comes before any block is
// coded. The kernels pointer is only passed on to the coder.
int EncodeLevel(BlockCoder coder, const BlockKernels* kernels, const uint8_t* pixels, int32_t width, int32_t height, int32_t rowPitch,
                int32_t pixelLayout, const EncoderSettings& settings, EncoderWriteCallback write,
                void* user, const EncoderRect* rect) {
    if (pixels == nullptr || write == nullptr || width <= 0 || height <= 0) return 1;
    if (pixelLayout != kLayoutRGBA && pixelLayout != kLayoutRGB) return 1;
    if (!SettingsSupported(settings)) return 1;
    const int bytesPerPixel = pixelLayout == kLayoutRGBA ? 4 : 3;
    if (static_cast<int64_t>(rowPitch) < static_cast<int64_t>(width) * bytesPerPixel) return 1;
    EncoderRect area = rect ? *rect : EncoderRect{0, 0, width, height};
    // Compares with the room left instead of adding, since x + width could overflow. The sign
    // tests come first so that the subtractions cannot. In an image 8 wide, x = 2 leaves 6
    // columns, so a width of 7 fails.
    if (area.x < 0 || area.y < 0 || area.width <= 0 || area.height <= 0 ||
        area.width > width - area.x || area.height > height - area.y) {
        return 1;
    }

    const Source src{pixels + static_cast<int64_t>(area.y) * rowPitch +
                         static_cast<int64_t>(area.x) * bytesPerPixel,
                     area.width,
                     area.height,
                     rowPitch,
                     bytesPerPixel,
                     settings.swapRedBlue,
                     settings.oneBitAlpha};
    BlockParams params;
    params.format = settings.format;
    params.highQuality = settings.quality == kQualityHigh;
    params.fourColourOnly = settings.fourColourOnly;
    params.kernels = kernels;

    const size_t blockBytes = settings.format == kFormatDxt1 ? 8 : 16;
    const int32_t blocksWide = static_cast<int32_t>((static_cast<int64_t>(area.width) + 3) / 4);
    const int32_t blocksHigh = static_cast<int32_t>((static_cast<int64_t>(area.height) + 3) / 4);
    // The blocks go to the callback from one buffer per thread, kept from level to level.
    thread_local std::vector<uint8_t> out;
    out.resize(DxtLevelBytes(area.width, area.height, settings.format));
    // Taken on the calling thread on purpose: a lambda does not capture a thread_local, so naming
    // out inside the loop below would reach each worker's own vector instead of this one.
    uint8_t* const blocks = out.data();
    const InsideGather gatherInside = bytesPerPixel == 4 ? PickGather<4>(settings.swapRedBlue, settings.oneBitAlpha)
                                                         : PickGather<3>(settings.swapRedBlue, settings.oneBitAlpha);
    // Each block's bytes depend on its pixels only: rows of blocks may go to the image's threads.
    const int64_t grain = std::max<int64_t>(1, kBlocksPerRange / blocksWide);
    // An image 1024 pixels wide has 256 blocks a row, so a range takes at least 2048 / 256 = 8
    // rows. Beyond 2048 blocks a row the division gives 0, which the max raises to 1.
    platform::ParallelRanges(blocksHigh, grain, [&](int64_t firstRow, int64_t endRow) {
        uint8_t rgba[64];
        uint32_t mask = 0;
        // Each range finds its own start, so ranges write to separate parts of the buffer in any
        // order. With 256 DXT1 blocks a row, row 8 starts at byte 8 * 256 * 8 = 16384.
        uint8_t* dst = blocks + static_cast<size_t>(firstRow) * static_cast<size_t>(blocksWide) * blockBytes;
        for (int32_t by = static_cast<int32_t>(firstRow); by < endRow; ++by) {
            for (int32_t bx = 0; bx < blocksWide; ++bx) {
                if (bx * 4 + 4 <= area.width && by * 4 + 4 <= area.height) {
                    gatherInside(src, bx, by, rgba);
                    // The inside gatherers leave the mask alone, so it is set for each block;
                    // otherwise an edge block's partial mask would carry over into the next row.
                    mask = 0xFFFF;
                } else {
                    GatherBlock(src, bx, by, rgba, &mask);
                }
                coder(rgba, mask, params, dst);
                dst += blockBytes;
            }
        }
    });
    // Reports the rectangle's size, which matches the number of blocks delivered, rather than that
    // of the whole image.
    const LevelInfo info{0, area.width, area.height, settings.format};
    write(out.data(), out.size(), &info, user);
    return 0;
}

}  // namespace dxt

// Adds in 64 bits so that widths near the int32_t limit round up without overflow. A 10x6 level
// has 3 * 2 = 6 blocks: 48 bytes in DXT1, 96 in the other formats.
size_t DxtLevelBytes(int32_t width, int32_t height, int32_t format) {
    if (width <= 0 || height <= 0) return 0;
    const size_t blocks = static_cast<size_t>((static_cast<int64_t>(width) + 3) / 4) *
                          static_cast<size_t>((static_cast<int64_t>(height) + 3) / 4);
    return blocks * (format == kFormatDxt1 ? 8 : 16);
}
