// PNG: the library's own decoder, but only for files whose chunks are all there and intact. Given
// a file cut short at or inside an ancillary chunk, that decoder keeps reading past the end and
// never returns; given a damaged chunk, it fails but leaks its row table.
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/loader_support.h"
#include "image/png_decode.h"

namespace loaders {
namespace {

// Twice the filtered rows the header describes (room for any deflate stream and chunking of them)
// and the ancillary chunks; only the head of a file that is no PNG.
uint64_t MostNeeded(const std::vector<uint8_t>& bytes) {
    if (std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) != 0) return bytes.size();
    const uint64_t width = BigEndian32(&bytes[16]), height = BigEndian32(&bytes[20]);
    if (!SizeIsSane(width, height)) return bytes.size();
    constexpr uint64_t kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    const uint64_t channels = bytes[25] < 7 ? kChannels[bytes[25]] : 0;
    const uint64_t rowBytes = (width * (channels ? channels : 4) * std::clamp<uint64_t>(bytes[24], 1, 16) + 7) / 8;
    return 2 * height * (rowBytes + 8) + kMetadataRoom;
}

// True when every chunk up to IEND lies wholly inside the file with a matching checksum, and the
// header chunk gives a sane size (the decoder makes room for the whole picture first).
bool ChunksComplete(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < sizeof kPngSignature + 24 || std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature))
        return false;
    size_t at = sizeof kPngSignature;
    if (std::memcmp(&bytes[at + 4], "IHDR", 4) != 0 ||
        !SizeIsSane(BigEndian32(&bytes[at + 8]), BigEndian32(&bytes[at + 12])))
        return false;
    while (bytes.size() - at >= 12) {
        const uint32_t length = BigEndian32(&bytes[at]);
        if (length > 0x7FFFFFFFu || bytes.size() - at - 12 < length) return false;
        const bool end = std::memcmp(&bytes[at + 4], "IEND", 4) == 0;
        const uint32_t sum = libdeflate_crc32(0, &bytes[at + 4], length + 4);  // several times zlib's speed
        if (sum != BigEndian32(&bytes[at + 8 + length])) return false;
        at += 12 + static_cast<size_t>(length);
        if (end) return true;
    }
    return false;
}

}  // namespace

// Common files are decoded straight into the library's store; the rest by the library's decoder.
ILenum LoadPng(const char* path) {
    std::vector<uint8_t> bytes;
    if (ReadBoundedFile(path, MostNeeded, bytes) != FileRead::kRead) return Refuse(IL_COULD_NOT_OPEN_FILE);
    if (!ChunksComplete(bytes)) return Refuse(IL_LIB_PNG_ERROR);
    // Damaged files are refused here as the library's decoder would refuse them, which also keeps
    // its leak of a failed decode away.
    DirectPng direct;
    const PngRead read = direct.Read(bytes);
    if (read == PngRead::kDamaged) return Refuse(IL_LIB_PNG_ERROR);
    uint8_t* store = nullptr;
    if (read == PngRead::kTaken &&
        HandToLibrary(direct.width(), direct.height(), direct.channels(), nullptr, &store) == IL_NO_ERROR && store) {
        const PngWrite written = direct.Write(store);
        if (written == PngWrite::kWritten) return IL_NO_ERROR;
        if (written == PngWrite::kDamaged) return Refuse(IL_LIB_PNG_ERROR);
    }
    return LoadWithLibrary(IL_PNG, bytes);
}

}  // namespace loaders
