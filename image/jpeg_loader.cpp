// JPEG: the library's own decoder, but not for frames larger than any texture. That decoder makes
// room for the whole frame before reading a single scan, so a damaged size field costs gigabytes.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/loader_support.h"

namespace loaders {
namespace {

constexpr uint8_t kMarker = 0xFF, kStartOfImage = 0xD8, kStartOfScan = 0xDA;

bool IsFrameHeader(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool IsStandalone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9); }

// Where the frame header begins, or 0 when it cannot be found before the scan or the end of b.
// Markers are looked for as the decoder looks for them, over any bytes between segments: a frame
// header after stray bytes is still the one it reads.
size_t FrameHeaderAt(const std::vector<uint8_t>& b) {
    size_t at = 2;
    while (at + 9 <= b.size()) {
        if (b[at] != kMarker) {
            ++at;
            continue;
        }
        const uint8_t marker = b[at + 1];
        if (marker == kMarker) {  // fill byte
            ++at;
            continue;
        }
        if (IsFrameHeader(marker)) return at;
        if (marker == kStartOfScan) return 0;
        at += IsStandalone(marker) ? 2 : 2 + ((b[at + 2] << 8) | b[at + 3]);
    }
    return 0;
}

// Four bytes a sample for every component the frame header gives (more than any entropy coding
// of them takes) and the metadata; with no frame header in the head, what any picture can take.
uint64_t MostNeeded(const std::vector<uint8_t>& b) {
    if (b[0] != kMarker || b[1] != kStartOfImage) return b.size();
    const size_t at = FrameHeaderAt(b);
    if (at == 0) return kMaxFileBytes;
    const uint64_t height = (b[at + 5] << 8) | b[at + 6], width = (b[at + 7] << 8) | b[at + 8];
    if (height == 0) return kMaxFileBytes;  // given later in the scan
    const uint64_t components = std::clamp<uint64_t>(at + 9 < b.size() ? b[at + 9] : 4, 1, 4);
    return width * height * components * 4 + kMetadataRoom;
}

// False when the frame header gives a size beyond reason; anything it cannot find or parse is left
// to the decoder.
bool FrameSizeSane(const std::vector<uint8_t>& b) {
    if (b.size() < 4 || b[0] != kMarker || b[1] != kStartOfImage) return true;
    const size_t at = FrameHeaderAt(b);
    if (at == 0) return true;
    const uint32_t height = (b[at + 5] << 8) | b[at + 6];
    const uint32_t width = (b[at + 7] << 8) | b[at + 8];
    return height == 0 || SizeIsSane(width, height);  // height 0: given later in the scan
}

// Segments the library's decoder reads; it skips every other one (application data, comments,
// anything it does not know).
bool IsReadSegment(uint8_t marker) {
    return (marker >= 0xC0 && marker <= 0xCF && marker != 0xC8) || marker == 0xDB || marker == 0xDD ||
           marker == kStartOfScan;
}

// False when a segment the decoder skips, before the first scan, runs past the end of b: past the
// end it skips on for ever (a 20-byte file hung a run). Markers are looked for as the decoder looks
// for them, over any bytes between segments. An end inside a segment it reads, it reports.
bool SkippedSegmentsWhole(const std::vector<uint8_t>& b) {
    if (b.size() < 4 || b[0] != kMarker || b[1] != kStartOfImage) return true;
    size_t at = 2;
    while (at < b.size()) {
        if (b[at] != kMarker) {
            ++at;
            continue;
        }
        while (at < b.size() && b[at] == kMarker) ++at;  // fill bytes
        if (at >= b.size()) return true;
        const uint8_t marker = b[at++];
        if (marker == 0 || IsStandalone(marker)) continue;
        if (marker == kStartOfScan) return true;
        const bool skipped = !IsReadSegment(marker);
        if (at + 2 > b.size()) return !skipped;
        const size_t length = (b[at] << 8) | b[at + 1];
        if (skipped && at + length > b.size()) return false;
        at += std::max<size_t>(length, 2);
    }
    return true;
}

bool HeaderSound(const std::vector<uint8_t>& b) { return FrameSizeSane(b) && SkippedSegmentsWhole(b); }

}  // namespace

ILenum LoadJpeg(const char* path) { return LoadCheckedWithLibrary(path, IL_JPG, MostNeeded, HeaderSound, IL_ILLEGAL_FILE_VALUE); }

}  // namespace loaders
