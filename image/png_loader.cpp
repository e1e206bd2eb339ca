// PNG: the library's own decoder, but only for files whose chunks are all there. Given a file
// cut short inside a chunk, that decoder keeps reading past the end and never returns.
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/loader_support.h"

namespace loaders {
namespace {

constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t BigEndian32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// True when every chunk up to IEND lies wholly inside the file.
bool ChunksComplete(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < sizeof kSignature || std::memcmp(bytes.data(), kSignature, sizeof kSignature))
        return false;
    size_t at = sizeof kSignature;
    while (bytes.size() - at >= 12) {
        const uint32_t length = BigEndian32(&bytes[at]);
        if (length > 0x7FFFFFFFu || bytes.size() - at - 12 < length) return false;
        const bool end = std::memcmp(&bytes[at + 4], "IEND", 4) == 0;
        at += 12 + static_cast<size_t>(length);
        if (end) return true;
    }
    return false;
}

}  // namespace

ILenum LoadPng(const char* path) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes)) return Refuse(IL_COULD_NOT_OPEN_FILE);
    if (bytes.size() > UINT32_MAX) return Refuse(IL_FORMAT_NOT_SUPPORTED);
    if (!ChunksComplete(bytes)) return Refuse(IL_LIB_PNG_ERROR);
    if (ilLoadL(IL_PNG, bytes.data(), static_cast<ILuint>(bytes.size()))) return IL_NO_ERROR;
    const ILenum reason = PopErrors();
    return Refuse(reason != IL_NO_ERROR ? reason : IL_LIB_PNG_ERROR);
}

}  // namespace loaders
