// DDS: the library's own decoder, but only for files that hold every surface their header
// declares. Given a header whose sizes exceed its data, that decoder reads and writes past its
// buffers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/loader_support.h"

namespace loaders {
namespace {

constexpr size_t kDataStart = 128;  // magic and header
constexpr uint32_t kDepthFlag = 0x800000, kLinearSizeFlag = 0x80000, kMipCountFlag = 0x20000, kFourCcFlag = 0x4,
                   kCubeMap = 0x200, kVolume = 0x200000;
// More levels than any picture has (65535 wide has 17).
constexpr uint32_t kMostLevels = 32;

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

uint32_t FourCc(const char* code) {
    return static_cast<uint8_t>(code[0]) | (static_cast<uint8_t>(code[1]) << 8) |
           (static_cast<uint8_t>(code[2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(code[3])) << 24);
}

// Bytes of one w x h surface; 0 for a layout this check does not know.
uint64_t SurfaceBytes(uint32_t fourCc, uint32_t bitsPerPixel, uint64_t w, uint64_t h) {
    const uint64_t blocks = ((w + 3) / 4) * ((h + 3) / 4);
    if (fourCc == 0) return (w * bitsPerPixel + 7) / 8 * h;
    if (fourCc == FourCc("DXT1") || fourCc == FourCc("ATI1")) return blocks * 8;
    if (fourCc == FourCc("DXT2") || fourCc == FourCc("DXT3") || fourCc == FourCc("DXT4") ||
        fourCc == FourCc("DXT5") || fourCc == FourCc("ATI2") || fourCc == FourCc("RXGB"))
        return blocks * 16;
    return 0;
}

// Header, DX10 header and every level of every face or slice at up to 16 bytes a pixel; only the
// head of a file that is no DDS or whose sizes are refused anyway.
uint64_t MostNeeded(const std::vector<uint8_t>& b) {
    if (std::memcmp(b.data(), "DDS ", 4) != 0) return b.size();
    const uint64_t height = U32(b, 12), width = U32(b, 16), depth = std::max(U32(b, 24), 1u);
    if (!SizeIsSane(width, height) || depth > kMaxSide || width * height * depth > kMaxPixels) return b.size();
    constexpr uint64_t kDx10Header = 20, kFaces = 6;
    return kDataStart + kDx10Header + width * height * depth * 16 * 2 * kFaces + kMetadataRoom;
}

// False when the data after the header is shorter than the surfaces it declares: the main image,
// its mip levels, and every face or slice.
bool SurfacesComplete(const std::vector<uint8_t>& b) {
    if (b.size() < 4 || std::memcmp(b.data(), "DDS ", 4) != 0) return true;
    if (b.size() < kDataStart) return false;  // the decoder would take sizes from past the end
    const uint32_t flags = U32(b, 8);
    const uint64_t height = U32(b, 12), width = U32(b, 16);
    // The decoder takes the depth of a volume whether or not the flag names it.
    const uint64_t depth = (flags & kDepthFlag) || (U32(b, 112) & kVolume) ? std::max(U32(b, 24), 1u) : 1;
    // It also reads a linear size, when the flag names one, into a store of that size at once.
    if ((flags & kLinearSizeFlag) && U32(b, 20) > b.size() - kDataStart) return false;
    const uint32_t mips = std::max(U32(b, 28), 1u);
    // A count the flag names is taken level by level: 16 million levels of a 4 KB file grew
    // without end.
    if ((flags & kMipCountFlag) && mips > kMostLevels) return false;
    const uint32_t fourCc = (U32(b, 80) & kFourCcFlag) ? U32(b, 84) : 0;
    const uint32_t bitsPerPixel = U32(b, 88);
    const uint64_t faces = (U32(b, 112) & kCubeMap) ? 6 : 1;
    if (!SizeIsSane(width, height) || depth > kMaxSide || width * height * depth > kMaxPixels) return false;
    if (fourCc == 0 && (bitsPerPixel == 0 || bitsPerPixel > 128)) return false;
    if (SurfaceBytes(fourCc, bitsPerPixel, 1, 1) == 0) return true;  // left to the decoder
    uint64_t needed = 0;
    uint64_t w = width, h = height, d = depth;
    for (uint32_t level = 0; level < mips && level < kMostLevels; ++level) {
        needed += SurfaceBytes(fourCc, bitsPerPixel, w, h) * d;
        w = std::max<uint64_t>(w / 2, 1);
        h = std::max<uint64_t>(h / 2, 1);
        d = std::max<uint64_t>(d / 2, 1);
    }
    return needed * faces <= b.size() - kDataStart;
}

}  // namespace

ILenum LoadDds(const char* path) { return LoadCheckedWithLibrary(path, IL_DDS, MostNeeded, SurfacesComplete, IL_ILLEGAL_FILE_VALUE); }

}  // namespace loaders
