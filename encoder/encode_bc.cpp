/*
 * Cuts a level into 4x4 blocks, copies each one's pixels into a 64-byte scratch block and has the
 * chosen format's encoder write the result straight to that block's place in the output. EncodeBc
 * only picks the SIMD path. EncodeBcOnPath checks sizes and pads the edges, while EncodeBcBlock
 * dispatches on the format and checks nothing, so its caller must supply full buffers.
 */
#include "encoder/encode_bc.h"

#include <algorithm>
#include <cstring>

#include "encoder/bc7_kernels.h"
#include "encoder/bc_blocks.h"
#include "encoder/block_kernels.h"

namespace bc {

size_t BcBlockBytes(BcFormat format) { return format == BcFormat::kBc4 ? 8 : 16; }

size_t BcLevelBytes(int32_t width, int32_t height, BcFormat format) {
    // Must come before the casts to size_t, which would turn a negative size into a huge one. A
    // 5x9 level in BC7 takes 2 * 3 * 16 = 96 bytes.
    if (width < 1 || height < 1) return 0;
    return static_cast<size_t>((width + 3) / 4) * static_cast<size_t>((height + 3) / 4) * BcBlockBytes(format);
}

void EncodeBcBlock(dxt::SimdPath path, const uint8_t rgba[64], BcFormat format, BcQuality quality, uint8_t* out) {
    const bool high = quality == BcQuality::kHigh;
    switch (format) {
        case BcFormat::kBc4:
            EncodeBc4Block(rgba, 0, high, path, out);
            return;
        case BcFormat::kBc5:
            EncodeBc5Block(rgba, high, path, out);
            return;
        case BcFormat::kBc7:
            EncodeBc7Block(rgba, high, Bc7KernelsFor(path), out);
            return;
    }
}

bool EncodeBcOnPath(dxt::SimdPath path, std::span<const uint8_t> rgba, int32_t width, int32_t height,
                    int32_t rowPitch, BcFormat format, BcQuality quality, std::span<uint8_t> out) {
    // Widened to 64 bits so that 4 * width cannot overflow. This also rejects negative pitches
    // before the casts below.
    if (width < 1 || height < 1 || rowPitch < 4 * static_cast<int64_t>(width)) return false;
    // The last row needs its pixels only, not a full pitch: 5x3 pixels at pitch 32 need 2 * 32 +
    // 20 = 84 bytes.
    if (rgba.size() < static_cast<size_t>(height - 1) * static_cast<size_t>(rowPitch) + 4 * static_cast<size_t>(width)) {
        return false;
    }
    if (out.size() < BcLevelBytes(width, height, format)) return false;
    const int32_t bw = (width + 3) / 4, bh = (height + 3) / 4;
    const size_t step = BcBlockBytes(format);
    uint8_t block[64];
    for (int32_t by = 0; by < bh; ++by) {
        for (int32_t bx = 0; bx < bw; ++bx) {
            // Looks at columns only, since rows are clamped for both kinds of copy. At width 6 the
            // second block goes pixel by pixel and reads columns 4, 5, 5, 5.
            const bool inside = bx * 4 + 4 <= width;
            for (int y = 0; y < 4; ++y) {
                const size_t row = static_cast<size_t>(std::min(by * 4 + y, height - 1)) * static_cast<size_t>(rowPitch);
                if (inside) {  // the row's four pixels side by side
                    std::memcpy(block + 16 * y, rgba.data() + row + 16 * static_cast<size_t>(bx), 16);
                    continue;
                }
                for (int x = 0; x < 4; ++x) {
                    const size_t at = row + 4 * static_cast<size_t>(std::min(bx * 4 + x, width - 1));
                    std::copy_n(rgba.data() + at, 4, block + 16 * y + 4 * x);
                }
            }
            EncodeBcBlock(path, block, format, quality, out.data() + (static_cast<size_t>(by) * bw + bx) * step);
        }
    }
    return true;
}

bool EncodeBc(std::span<const uint8_t> rgba, int32_t width, int32_t height, int32_t rowPitch, BcFormat format,
              BcQuality quality, std::span<uint8_t> out) {
    return EncodeBcOnPath(dxt::BestSimdPath(), rgba, width, height, rowPitch, format, quality, out);
}

}  // namespace bc
