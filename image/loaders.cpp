// Registration of the extra loaders and the helpers they share.
#include "image/loaders.h"

#include <algorithm>
#include <cstdint>

#include "image/il_private.h"
#include "image/loader_support.h"
#include "platform/descriptors.h"

namespace loaders {
namespace {

// Refuse sets this and TakeLoaderRefusal reads and clears it. It carries the outcome past the
// loaders' return value, which is IL_NO_ERROR even for a refused file.
bool g_refused = false;

struct Registration {
    const char* extension;
    IL_LOADPROC load;
};

constexpr Registration kRegistrations[] = {
    {"jp2", LoadJpeg2000}, {"j2k", LoadJpeg2000}, {"j2c", LoadJpeg2000}, {"jpc", LoadJpeg2000},
    {"bmp", LoadBitmap},   {"dds", LoadDds},      {"gif", LoadGif},      {"png", LoadPng},
    {"jpg", LoadJpeg},     {"jpe", LoadJpeg},     {"jpeg", LoadJpeg},    {"tga", LoadTarga},
    {"tif", LoadTiff},     {"tiff", LoadTiff},
};

// Indexed by channels - 1, so 1 gives IL_LUMINANCE and 4 gives IL_RGBA; HandToLibrary must get a
// count from 1 to 4.
constexpr ILenum kFormats[] = {IL_LUMINANCE, IL_LUMINANCE_ALPHA, IL_RGB, IL_RGBA};

// Grows bytes to size with the next bytes of fd; false when the file ends first or a read fails.
bool ReadOnTo(int fd, uint64_t size, std::vector<uint8_t>& bytes) {
    // Reading goes on behind the bytes already held, so a second call continues where the first
    // stopped. size must not be below bytes.size(), or the resize would cut data off.
    size_t at = bytes.size();
    bytes.resize(static_cast<size_t>(size));
    while (at < bytes.size()) {
        const int64_t n = platform::ReadSome(fd, bytes.data() + at, bytes.size() - at);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool SizeIsSane(uint64_t width, uint64_t height) {
    // The sides are tested first, so the product is formed only for sides within kMaxSide.
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           width * height <= kMaxPixels;
}

ILenum Refuse(ILenum code) {
    g_refused = true;
    ilSetError(code);
    return IL_NO_ERROR;
}

ILenum Refuse(const std::vector<ILenum>& codes) {
    // A failure that left no code on the queue must still set the flag and report something.
    if (codes.empty()) return Refuse(IL_ILLEGAL_FILE_VALUE);
    for (ILenum code : codes) Refuse(code);
    return IL_NO_ERROR;
}

// Empties the library's queue into a list with the oldest first. Errors raised as A, B pop as B, A
// and return as A, B, so Refuse can raise them again in their first order and back() is the
// newest.
std::vector<ILenum> PopErrors() {
    std::vector<ILenum> codes;
    for (ILenum code = ilGetError(); code != IL_NO_ERROR; code = ilGetError()) codes.push_back(code);
    std::reverse(codes.begin(), codes.end());  // the queue gives the newest first
    return codes;
}

ILenum LoadWithLibrary(ILenum type, const std::vector<uint8_t>& bytes) {
    // ilLoadL takes a 32-bit length; the cast below would silently shorten a larger one.
    if (bytes.size() > UINT32_MAX) return Refuse(IL_FORMAT_NOT_SUPPORTED);
    if (ilLoadL(type, bytes.data(), static_cast<ILuint>(bytes.size()))) return IL_NO_ERROR;
    return Refuse(PopErrors());
}

FileRead ReadBoundedFile(const char* path, ReadBound bound, std::vector<uint8_t>& bytes) {
    bytes.clear();
    int fd = platform::OpenForReading(path);
    if (fd < 0) return FileRead::kNotOpened;
    uint64_t size = 0;
    bool ok = platform::RegularFileSize(fd, &size);
    // The head is read first because bound works out from it how much of the file is worth
    // reading.
    ok = ok && ReadOnTo(fd, std::min<uint64_t>(size, kHeadBytes), bytes);
    if (ok && size > bytes.size()) {
        // A file longer than this is cut, not refused, and still counts as kRead. When bound asks
        // for no more than the head, nothing further is read.
        const uint64_t wanted = std::min({size, bound(bytes), kMaxFileBytes});
        if (wanted > bytes.size()) ok = ReadOnTo(fd, wanted, bytes);
    }
    platform::CloseDescriptor(&fd);
    return ok ? FileRead::kRead : FileRead::kNotRead;
}

ILenum LoadCheckedWithLibrary(const char* path, ILenum type, ReadBound bound,
                              bool (*check)(const std::vector<uint8_t>&), ILenum refusal) {
    std::vector<uint8_t> bytes;
    if (ReadBoundedFile(path, bound, bytes) != FileRead::kRead) return Refuse(IL_COULD_NOT_OPEN_FILE);
    if (!check(bytes)) return Refuse(refusal);
    return LoadWithLibrary(type, bytes);
}

ILenum HandToLibrary(uint32_t width, uint32_t height, int channels, const uint8_t* pixels, uint8_t** store) {
    // The library does not change the data it is given; the interface just lacks a const.
    void* data = const_cast<uint8_t*>(pixels);
    // A failure here returns the error code without calling Refuse, so the flag stays as it was
    // and the caller has to act on the result.
    if (!ilTexImage(width, height, 1, static_cast<ILubyte>(channels), kFormats[channels - 1],
                    IL_UNSIGNED_BYTE, data)) {
        const std::vector<ILenum> reasons = PopErrors();
        return reasons.empty() ? IL_OUT_OF_MEMORY : reasons.back();
    }
    ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
    if (store) *store = ilGetData();
    return IL_NO_ERROR;
}

}  // namespace loaders

void RegisterImageLoaders() {
    for (const loaders::Registration& entry : loaders::kRegistrations) {
        // The library keeps its loader list across ilShutDown and does not always notice a second
        // registration of the same extension.
        while (ilRemoveLoad(entry.extension)) {
        }
        ilRegisterLoad(entry.extension, entry.load);
    }
}

bool TakeLoaderRefusal() {
    const bool refused = loaders::g_refused;
    // Cleared so that one refusal is not counted against the next file.
    loaders::g_refused = false;
    return refused;
}
