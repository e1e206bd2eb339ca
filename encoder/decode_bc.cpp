/*
 * Turns compressed blocks back into bytes of RGBA. The level decoder checks its input, walks the
 * block grid and has each block expanded into a 64-byte scratch buffer, from which it copies the
 * part that lies inside the image. The per-block step sends BC7 to a bit-stream parser and builds
 * BC4 and BC5 from one or two single-channel blocks. No state outlives a call, but the BC7 reads
 * share one bit position, so their order is the format itself.
 */
#include "encoder/decode_bc.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "encoder/bc7_bits.h"
#include "encoder/bc7_tables.h"
#include "encoder/dxt_block.h"

namespace bc {

void DecodeBc4Block(const uint8_t block[8], uint8_t values[16]) {
    uint8_t palette[8];
    dxt::AlphaPalette(block[0], block[1], palette);
    uint64_t bits = 0;
    // Gathered into one integer because indices cross byte edges: index 5 takes bits 15 to 17, the
    // last of one byte and the first two of the next.
    for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) values[i] = palette[bits >> (3 * i) & 7];
}

void DecodeBc7Block(const uint8_t block[16], uint8_t rgba[64]) {
    int modeIndex = 0;
    while (modeIndex < 8 && !(block[0] >> modeIndex & 1)) ++modeIndex;
    if (modeIndex == 8) {
        std::memset(rgba, 0, 64);
        return;
    }
    const Bc7Mode& m = kBc7Modes[modeIndex];
    Bc7BitReader in(block);
    // Skips the mode prefix, zeros ended by a one: a first byte of 0x40 gives mode 6 and 7 bits to
    // skip.
    in.Read(modeIndex + 1);
    const int partition = in.Read(m.partitionBits);
    const int rotation = in.Read(m.rotationBits);
    const int indexSelection = in.Read(m.indexSelectionBits);
    int ends[3][2][4];  // subset, endpoint, channel: codes first, widened below
    // The stream holds one channel for all subsets and endpoints before the next channel, so
    // channel must stay the outer loop.
    for (int c = 0; c < 4; ++c) {
        const int bits = c < 3 ? m.colourBits : m.alphaBits;
        for (int s = 0; s < m.subsets; ++s) {
            for (int e = 0; e < 2; ++e) ends[s][e][c] = bits ? in.Read(bits) : 0;
        }
    }
    // -1 stays where the mode has no p-bit, which keeps that case apart from a p-bit of 0.
    int pbits[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    for (int s = 0; s < m.subsets; ++s) {
        if (m.endpointPBits) pbits[s][0] = in.Read(1), pbits[s][1] = in.Read(1);
    }
    for (int s = 0; s < m.subsets; ++s) {
        if (m.sharedPBits) pbits[s][0] = pbits[s][1] = in.Read(1);
    }
    for (int s = 0; s < m.subsets; ++s) {
        for (int e = 0; e < 2; ++e) {
            for (int c = 0; c < 4; ++c) {
                const int bits = c < 3 ? m.colourBits : m.alphaBits;
                ends[s][e][c] = bits ? Bc7Unquantise(ends[s][e][c], bits, pbits[s][e]) : 255;
            }
        }
    }
    int index1[16], index2[16] = {};
    for (int i = 0; i < 16; ++i) {
        const int s = Bc7Subset(m.subsets, partition, i);
        // The anchor pixel of each subset is stored one bit short, its top bit being an implied
        // zero; reading full width would shift every later index.
        index1[i] = in.Read(m.indexBits - (Bc7Anchor(m.subsets, partition, s) == i ? 1 : 0));
    }
    if (m.index2Bits) {
        for (int i = 0; i < 16; ++i) index2[i] = in.Read(m.index2Bits - (i == 0 ? 1 : 0));
    }
    // Modes 4 and 5: colour takes the first index set and alpha the second, or the other way round
    // when the index selection bit is set.
    const uint8_t* colourWeights = Bc7Weights(indexSelection ? m.index2Bits : m.indexBits);
    // Weights must match the width of the index set they are used with, so this choice mirrors
    // that of ci and ai below.
    const uint8_t* alphaWeights = Bc7Weights(m.index2Bits ? (indexSelection ? m.indexBits : m.index2Bits) : m.indexBits);
    for (int i = 0; i < 16; ++i) {
        const int s = Bc7Subset(m.subsets, partition, i);
        const int ci = m.index2Bits && indexSelection ? index2[i] : index1[i];
        const int ai = m.index2Bits && !indexSelection ? index2[i] : index1[i];
        uint8_t* p = rgba + 4 * i;
        for (int c = 0; c < 3; ++c) {
            p[c] = static_cast<uint8_t>(Bc7Interpolate(ends[s][0][c], ends[s][1][c], colourWeights[ci]));
        }
        p[3] = static_cast<uint8_t>(Bc7Interpolate(ends[s][0][3], ends[s][1][3], alphaWeights[ai]));
        // Swapped only after interpolation, since the channel stored as alpha may have its own
        // indices; rotation 1, 2 or 3 exchanges alpha with red, green or blue.
        if (rotation) std::swap(p[3], p[rotation - 1]);
    }
}

void DecodeBcBlock(const uint8_t* block, BcFormat format, uint8_t rgba[64]) {
    if (format == BcFormat::kBc7) {
        DecodeBc7Block(block, rgba);
        return;
    }
    uint8_t red[16], green[16] = {};
    DecodeBc4Block(block, red);
    if (format == BcFormat::kBc5) DecodeBc4Block(block + 8, green);
    for (int i = 0; i < 16; ++i) {
        rgba[4 * i] = red[i], rgba[4 * i + 1] = green[i], rgba[4 * i + 2] = 0, rgba[4 * i + 3] = 255;
    }
}

bool DecodeBcLevel(std::span<const uint8_t> blocks, int32_t width, int32_t height, BcFormat format,
                   std::vector<uint8_t>* rgba) {
    // Sizes are tested before BcLevelBytes uses them, and a failure leaves rgba untouched.
    if (width < 1 || height < 1 || blocks.size() < BcLevelBytes(width, height, format)) return false;
    rgba->assign(static_cast<size_t>(width) * height * 4, 0);
    const int32_t bw = (width + 3) / 4, bh = (height + 3) / 4;
    const size_t step = BcBlockBytes(format);
    uint8_t pixels[64];
    for (int32_t by = 0; by < bh; ++by) {
        for (int32_t bx = 0; bx < bw; ++bx) {
            DecodeBcBlock(blocks.data() + (static_cast<size_t>(by) * bw + bx) * step, format, pixels);
            for (int y = 0; y < 4 && by * 4 + y < height; ++y) {
                // Edge blocks are cut to the image: at width 5 the second block gives 1 column.
                const int32_t cols = std::min(4, width - bx * 4);
                std::memcpy(rgba->data() + (static_cast<size_t>(by * 4 + y) * width + bx * 4) * 4, pixels + 16 * y,
                            static_cast<size_t>(cols) * 4);
            }
        }
    }
    return true;
}

}  // namespace bc
