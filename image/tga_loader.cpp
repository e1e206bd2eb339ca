// Targa: the library's own decoder, but only for files whose pixel data is all there (and whose
// mapped pixels have a map). Given fewer bytes it reports success with made-up pixels, and with a
// colour map it then reads past it.
#include <vector>

#include "image/loader_support.h"

namespace loaders {
namespace {

constexpr size_t kHeader = 18;

enum TgaType : uint8_t { MAPPED = 1, TRUE_COLOUR = 2, GREY = 3, RLE_MAPPED = 9, RLE_TRUE_COLOUR = 10, RLE_GREY = 11 };

// Header, colour map and every pixel in packets of one (a byte more each than plain data), then
// the footer and extension area.
uint64_t MostNeeded(const std::vector<uint8_t>& b) {
    const uint64_t mapLength = b[5] | (b[6] << 8);
    const uint64_t mapEntryBytes = (b[7] + 7u) / 8;
    const uint64_t pixels = uint64_t{static_cast<uint32_t>(b[12] | (b[13] << 8))} * (b[14] | (b[15] << 8));
    const uint64_t pixelBytes = (b[16] + 7u) / 8;
    return kHeader + b[0] + mapLength * mapEntryBytes + pixels * (pixelBytes + 1) + kMetadataRoom;
}

// True when the pixel data (plain or run-length packets) covers every pixel. Headers of kinds not
// described here are left to the library, which refuses what it cannot read.
bool PixelsComplete(const std::vector<uint8_t>& b) {
    if (b.size() < kHeader) return true;
    const uint8_t type = b[2];
    const uint64_t mapLength = b[5] | (b[6] << 8);
    const uint64_t mapEntryBytes = (b[7] + 7u) / 8;
    const uint64_t pixels = uint64_t{static_cast<uint32_t>(b[12] | (b[13] << 8))} * (b[14] | (b[15] << 8));
    const uint64_t pixelBytes = (b[16] + 7u) / 8;
    const uint64_t start = kHeader + b[0] + (b[1] ? mapLength * mapEntryBytes : 0);
    // Mapped pixels need the map: without one the library still sizes a palette from the map's
    // fields (4 GB for some) and reads it from the pixels.
    if ((type == MAPPED || type == RLE_MAPPED) && b[1] == 0) return false;
    if (pixels == 0 || pixelBytes == 0) return true;
    if (start > b.size()) return false;
    const uint64_t left = b.size() - start;
    switch (type) {
        case MAPPED:
        case TRUE_COLOUR:
        case GREY:
            return pixels * pixelBytes <= left;
        case RLE_MAPPED:
        case RLE_TRUE_COLOUR:
        case RLE_GREY:
            break;
        default:
            return true;
    }
    uint64_t at = start, done = 0;
    while (done < pixels) {
        if (at >= b.size()) return false;
        const uint8_t packet = b[at++];
        const uint64_t count = (packet & 0x7Fu) + 1;
        at += (packet & 0x80) ? pixelBytes : count * pixelBytes;
        if (at > b.size()) return false;
        done += count;
    }
    return true;
}

}  // namespace

ILenum LoadTarga(const char* path) { return LoadCheckedWithLibrary(path, IL_TGA, MostNeeded, PixelsComplete, IL_ILLEGAL_FILE_VALUE); }

}  // namespace loaders
