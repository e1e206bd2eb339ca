// Small shared pieces of the S3TC block format: 5:6:5 packing, little-endian fields, the DXT5
// alpha palette, and the repair that keeps a colour block in four-colour form.
#pragma once

#include <cstdint>

namespace dxt {

inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void WriteLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Widens a 5:6:5 colour to 8 bits per channel by bit replication; rgb[3] is left alone.
inline void Expand565(uint16_t c, uint8_t rgb[3]) {
    const int r = (c >> 11) & 31;
    const int g = (c >> 5) & 63;
    const int b = c & 31;
    rgb[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
    rgb[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
    rgb[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
}

// The eight alpha values of a DXT5 block: six interpolated when a0 > a1, else four plus 0 and 255.
inline void AlphaPalette(int a0, int a1, uint8_t palette[8]) {
    palette[0] = static_cast<uint8_t>(a0);
    palette[1] = static_cast<uint8_t>(a1);
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i) palette[i + 1] = static_cast<uint8_t>(((7 - i) * a0 + i * a1) / 7);
    } else {
        for (int i = 1; i < 5; ++i) palette[i + 1] = static_cast<uint8_t>(((5 - i) * a0 + i * a1) / 5);
        palette[6] = 0;
        palette[7] = 255;
    }
}

// The eight bytes of a DXT5 alpha (or BC4) block: the two ends, then sixteen 3-bit indices.
inline void PackAlphaBlock(int a0, int a1, const uint8_t indices[16], uint8_t out[8]) {
    out[0] = static_cast<uint8_t>(a0);
    out[1] = static_cast<uint8_t>(a1);
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= static_cast<uint64_t>(indices[i]) << (3 * i);
    for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Rewrites a colour block that is meant in four-colour form so that every decoder reads it so:
// the first endpoint ends up greater than the second. Equal endpoints (a solid block) become c and
// c - 1 with every index on c (or 1 and 0 with every index on the 0 when c is 0).
void MakeFourColour(uint8_t block[8]);

}  // namespace dxt
