// GIF: the library's own decoder, but only for files whose frames all lie inside the logical
// screen. A frame placed or sized past the screen makes that decoder write beyond its pixels.
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/loader_support.h"

namespace loaders {
namespace {

constexpr size_t kScreenDescriptorEnd = 13;
constexpr uint8_t kExtension = 0x21, kImage = 0x2C, kTrailer = 0x3B;

uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

// Skips a run of data sub-blocks; false if the file ends inside them.
bool SkipSubBlocks(const std::vector<uint8_t>& b, size_t& at) {
    while (at < b.size()) {
        const uint8_t size = b[at++];
        if (size == 0) return true;
        at += size;
    }
    return false;
}

size_t ColourTableBytes(uint8_t flags) { return (flags & 0x80) ? 3u << ((flags & 7) + 1) : 0; }

// False when a frame lies outside the screen or the block structure is broken. A file that ends
// early is left to the decoder, which reports it.
bool FramesInsideScreen(const std::vector<uint8_t>& b) {
    if (b.size() < kScreenDescriptorEnd || std::memcmp(b.data(), "GIF", 3) != 0) return true;
    const uint32_t screenWidth = U16(b, 6), screenHeight = U16(b, 8);
    size_t at = kScreenDescriptorEnd + ColourTableBytes(b[10]);
    while (at < b.size()) {
        const uint8_t block = b[at++];
        if (block == kTrailer) return true;
        if (block == kExtension) {
            if (++at > b.size() || !SkipSubBlocks(b, at)) return true;
            continue;
        }
        if (block != kImage) return false;
        if (b.size() - at < 9) return true;
        const uint32_t left = U16(b, at), top = U16(b, at + 2);
        const uint32_t width = U16(b, at + 4), height = U16(b, at + 6);
        if (width == 0 || height == 0 || left + width > screenWidth || top + height > screenHeight)
            return false;
        at += 9 + ColourTableBytes(b[at + 8]);
        if (at >= b.size()) return true;
        if (b[at++] > 11) return false;  // LZW codes have at most 12 bits
        if (!SkipSubBlocks(b, at)) return true;
    }
    return true;
}

}  // namespace

ILenum LoadGif(const char* path) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) return Refuse(IL_COULD_NOT_OPEN_FILE);
    if (bytes.size() > UINT32_MAX) return Refuse(IL_FORMAT_NOT_SUPPORTED);
    if (!FramesInsideScreen(bytes)) return Refuse(IL_ILLEGAL_FILE_VALUE);
    if (ilLoadL(IL_GIF, bytes.data(), static_cast<ILuint>(bytes.size()))) return IL_NO_ERROR;
    const ILenum reason = PopErrors();
    return Refuse(reason != IL_NO_ERROR ? reason : IL_ILLEGAL_FILE_VALUE);
}

}  // namespace loaders
