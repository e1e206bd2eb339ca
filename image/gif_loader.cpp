// GIF: the library's own decoder, but only for well-formed files whose frames all lie inside the
// logical screen. A frame placed or sized past the screen makes that decoder write beyond its
// pixels.
#include <cstdint>
#include <vector>

#include "image/loader_support.h"

namespace loaders {
namespace {

constexpr size_t kScreenDescriptorEnd = 13;
constexpr uint8_t kExtension = 0x21, kImage = 0x2C, kTrailer = 0x3B;

uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

// The library takes the signature in any case ("gif89a" too), so the checks must as well.
bool IsGif(const std::vector<uint8_t>& b) {
    return b.size() >= 3 && (b[0] | 0x20) == 'g' && (b[1] | 0x20) == 'i' && (b[2] | 0x20) == 'f';
}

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

// Frames are not counted in the header: what any picture can take, for a GIF with a sane screen.
uint64_t MostNeeded(const std::vector<uint8_t>& b) {
    if (b.size() < kScreenDescriptorEnd || !IsGif(b) || !SizeIsSane(U16(b, 6), U16(b, 8))) return b.size();
    return kMaxFileBytes;
}

// False when the frame's LZW stream, from at (its first sub-block), uses a code its table does not
// hold yet: on one, the library's decoder writes outside its buffers (a 357-byte file crashed a
// run). Codes are read as every GIF decoder reads them: LSB first across sub-blocks, one bit wider
// once the table fills the current width, up to 12 bits and 4096 entries. What follows the end
// code, and a stream that stops early, are left to the decoder as before.
bool CodesKnown(const std::vector<uint8_t>& b, size_t at, uint32_t minCodeSize) {
    if (minCodeSize < 2) return true;
    const uint32_t clear = 1u << minCodeSize, end = clear + 1;
    uint32_t width = minCodeSize + 1, next = end + 1, bits = 0, count = 0;
    bool first = true;  // the first code after a clear adds no entry
    while (at < b.size()) {
        const size_t size = b[at++];
        for (size_t i = 0; i < size && at < b.size(); ++i) {
            bits |= static_cast<uint32_t>(b[at++]) << count;
            count += 8;
            while (count >= width) {
                const uint32_t code = bits & ((1u << width) - 1);
                bits >>= width;
                count -= width;
                if (code == clear) {
                    width = minCodeSize + 1;
                    next = end + 1;
                    first = true;
                } else if (code == end) {
                    return true;
                } else if (first) {
                    if (code > end) return false;
                    first = false;
                } else {
                    if (code > next) return false;
                    if (next < 4096 && ++next == (1u << width) && width < 12) ++width;
                }
            }
        }
        if (size == 0) return true;
    }
    return true;
}

// True when the blocks parse, every frame lies inside a screen of sane size and uses only codes its
// table holds. The file may end after a whole frame without its trailer; ending anywhere else, or
// any broken block, is refused.
bool FramesInsideScreen(const std::vector<uint8_t>& b) {
    if (!IsGif(b)) return true;
    // Cut inside the screen descriptor, the library reads a size from beyond the end.
    if (b.size() < kScreenDescriptorEnd) return false;
    const uint32_t screenWidth = U16(b, 6), screenHeight = U16(b, 8);
    if (!SizeIsSane(screenWidth, screenHeight)) return false;
    size_t at = kScreenDescriptorEnd + ColourTableBytes(b[10]);
    bool frameSeen = false;
    while (at < b.size()) {
        const uint8_t block = b[at++];
        if (block == kTrailer) return frameSeen;
        if (block == kExtension) {
            if (++at > b.size() || !SkipSubBlocks(b, at)) return false;
            continue;
        }
        if (block != kImage || b.size() - at < 9) return false;
        const uint32_t left = U16(b, at), top = U16(b, at + 2);
        const uint32_t width = U16(b, at + 4), height = U16(b, at + 6);
        if (width == 0 || height == 0 || left + width > screenWidth || top + height > screenHeight)
            return false;
        at += 9 + ColourTableBytes(b[at + 8]);
        if (at >= b.size() || b[at] > 11) return false;  // LZW codes have at most 12 bits
        const uint32_t minCodeSize = b[at++];
        if (!CodesKnown(b, at, minCodeSize) || !SkipSubBlocks(b, at)) return false;
        frameSeen = true;
    }
    return frameSeen;
}

}  // namespace

ILenum LoadGif(const char* path) { return LoadCheckedWithLibrary(path, IL_GIF, MostNeeded, FramesInsideScreen, IL_ILLEGAL_FILE_VALUE); }

}  // namespace loaders
