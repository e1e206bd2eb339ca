// Bitmaps: the library's own decoder for files whose header is sound (given a short file it makes
// up the missing rows; given an offset or size beyond the file it reads past its buffers), and
// stb_image for the V4/V5 headers that decoder refuses.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "image/loader_support.h"

namespace loaders {
namespace {

uint32_t U16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

constexpr size_t kFileHeader = 14;
constexpr uint32_t kOs2Header = 12;
constexpr uint32_t kUncompressed = 0, kBitFields = 3, kAlphaBitFields = 6;

struct Header {
    uint32_t offset = 0, size = 0, bits = 0, compression = 0;
    int64_t width = 0, height = 0;
};

// Reads the file and info headers; false when they are not all there.
bool ReadHeader(const std::vector<uint8_t>& b, Header& h) {
    if (b.size() < kFileHeader + 4 || b[0] != 'B' || b[1] != 'M') return false;
    h.offset = U32(b, 10);
    h.size = U32(b, 14);
    if (h.size == kOs2Header && b.size() >= kFileHeader + kOs2Header) {
        h.width = U16(b, 18);
        h.height = U16(b, 20);
        h.bits = U16(b, 24);
        return true;
    }
    if (h.size < 40 || b.size() < kFileHeader + 40) return false;
    h.width = static_cast<int32_t>(U32(b, 18));
    h.height = std::llabs(static_cast<int32_t>(U32(b, 22)));
    h.bits = U16(b, 28);
    h.compression = U32(b, 30);
    return true;
}

bool Uncompressed(const Header& h) {
    return h.compression == kUncompressed || h.compression == kBitFields ||
           h.compression == kAlphaBitFields;
}

// False when the header points past the file, gives a size beyond reason, or promises more rows of
// an uncompressed bitmap than there are bytes.
bool HeaderSound(const std::vector<uint8_t>& b, const Header& h) {
    if (h.offset > b.size() || h.width <= 0 ||
        !SizeIsSane(static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height)))
        return false;
    if (!Uncompressed(h) || h.bits == 0 || h.bits > 32) return true;
    const uint64_t stride = (static_cast<uint64_t>(h.width) * h.bits + 31) / 32 * 4;
    return stride * static_cast<uint64_t>(h.height) <= b.size() - h.offset;
}

// The data offset and, for any compression, eight bytes a pixel and row (more than run-length
// coding or 32-bit rows take); only the head when the header cannot be read or is refused anyway.
uint64_t MostNeeded(const std::vector<uint8_t>& b) {
    Header h;
    if (!ReadHeader(b, h) || h.width <= 0 ||
        !SizeIsSane(static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height)))
        return b.size();
    return uint64_t{h.offset} + 8 * (static_cast<uint64_t>(h.width) + 1) * static_cast<uint64_t>(h.height) +
           kMetadataRoom;
}

// The headers stb_image reads and this library refuses, with sound sizes.
bool SuitsFallback(const std::vector<uint8_t>& b, const Header& h) {
    return h.size >= 40 && h.size <= 124 && h.offset >= kFileHeader + h.size && Uncompressed(h) &&
           b.size() <= INT32_MAX;
}

struct StbDeleter {
    void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

}  // namespace

ILenum LoadBitmap(const char* path) {
    std::vector<uint8_t> bytes;
    if (ReadBoundedFile(path, MostNeeded, bytes) != FileRead::kRead) return Refuse(IL_COULD_NOT_OPEN_FILE);
    if (bytes.size() > UINT32_MAX) return Refuse(IL_FORMAT_NOT_SUPPORTED);
    Header header;
    const bool parsed = ReadHeader(bytes, header);
    if (parsed && !HeaderSound(bytes, header)) return Refuse(IL_ILLEGAL_FILE_VALUE);
    if (ilLoadL(IL_BMP, bytes.data(), static_cast<ILuint>(bytes.size()))) return IL_NO_ERROR;
    const std::vector<ILenum> reasons = PopErrors();
    if (!parsed || !SuitsFallback(bytes, header)) return Refuse(reasons);

    int width = 0, height = 0, channels = 0;
    std::unique_ptr<stbi_uc, StbDeleter> pixels(stbi_load_from_memory(
        bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 0));
    if (!pixels || channels < 1 || channels > 4) return Refuse(reasons);
    const ILenum handed = HandToLibrary(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                        channels, pixels.get());
    return handed == IL_NO_ERROR ? IL_NO_ERROR : Refuse(handed);
}

}  // namespace loaders
