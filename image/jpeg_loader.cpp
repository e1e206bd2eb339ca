// JPEG: the library's own decoder, but not for frames larger than any texture. That decoder makes
// room for the whole frame before reading a single scan, so a damaged size field costs gigabytes.
#include <cstdint>
#include <vector>

#include "image/loader_support.h"

namespace loaders {
namespace {

constexpr uint8_t kMarker = 0xFF, kStartOfImage = 0xD8, kStartOfScan = 0xDA;

bool IsFrameHeader(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// False when the frame header gives a size beyond reason; anything it cannot find or parse is left
// to the decoder.
bool FrameSizeSane(const std::vector<uint8_t>& b) {
    if (b.size() < 4 || b[0] != kMarker || b[1] != kStartOfImage) return true;
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != kMarker) return true;
        const uint8_t marker = b[at + 1];
        if (marker == kMarker) {  // fill byte
            ++at;
            continue;
        }
        const size_t length = (b[at + 2] << 8) | b[at + 3];
        if (IsFrameHeader(marker) && at + 9 <= b.size()) {
            const uint32_t height = (b[at + 5] << 8) | b[at + 6];
            const uint32_t width = (b[at + 7] << 8) | b[at + 8];
            return height == 0 || SizeIsSane(width, height);  // height 0: given later in the scan
        }
        if (marker == kStartOfScan) return true;
        at += 2 + length;
    }
    return true;
}

}  // namespace

ILenum LoadJpeg(const char* path) { return LoadCheckedWithLibrary(path, IL_JPG, FrameSizeSane, IL_ILLEGAL_FILE_VALUE); }

}  // namespace loaders
