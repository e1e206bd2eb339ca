// What the registered loaders share: refusing a file, reading one, handing pixels to the library.
#pragma once

#include <IL/il.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace loaders {

// The largest picture a registered loader decodes (16384 x 16384), so that a damaged header cannot
// make it allocate without bound.
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;
constexpr uint32_t kMaxSide = 65535;

bool SizeIsSane(uint64_t width, uint64_t height);

inline uint32_t BigEndian32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The most of a file ever held: what the largest picture allowed takes at 4 bytes a pixel, with
// room for metadata. A file is read in two steps: its head, then no more than the head says a
// decoder can need, so a huge or sparse file never costs its size in memory.
constexpr uint64_t kMetadataRoom = uint64_t{16} << 20;
constexpr uint64_t kMaxFileBytes = kMaxPixels * 4 + kMetadataRoom;
constexpr size_t kHeadBytes = 64 * 1024;

// The most bytes a decoder can need for a file that begins with head (kHeadBytes long; asked only
// of longer files).
using ReadBound = uint64_t (*)(const std::vector<uint8_t>& head);

enum class FileRead { kRead, kNotOpened, kNotRead };

// The file, or its first min(bound(head), kMaxFileBytes) bytes when it is longer than its head.
// kNotRead for what is not a regular file (never waits on a FIFO) or a read that fails.
FileRead ReadBoundedFile(const char* path, ReadBound bound, std::vector<uint8_t>& bytes);

// Records code as this load's refusal and puts it on the library's error queue. Returns the value
// a loader hands back to end the load there: IL_NO_ERROR, because after an error code the library
// would go on to try its own decoder for the extension, the one that was to be kept off the file.
ILenum Refuse(ILenum code);

// Refuse for several reasons at once, oldest first; with none, an illegal file value.
ILenum Refuse(const std::vector<ILenum>& codes);

// Takes every error off the library's queue, oldest first.
std::vector<ILenum> PopErrors();

// Decodes a file held in memory with the library's own decoder for type. On failure the load is
// refused with the decoder's own errors, in the order it raised them.
ILenum LoadWithLibrary(ILenum type, const std::vector<uint8_t>& bytes);

// For formats the library decodes itself once a structural check has kept damaged files away from
// it: reads the file as far as bound allows, refuses it with refusal unless check accepts its
// bytes, then decodes it with the library's decoder for type.
ILenum LoadCheckedWithLibrary(const char* path, ILenum type, ReadBound bound,
                              bool (*check)(const std::vector<uint8_t>&), ILenum refusal);

// Makes the current image width x height with 1 to 4 channels (grey, grey + alpha, RGB, RGBA) of
// 8 bits, rows top first; returns IL_NO_ERROR or the reason it failed. Null pixels leave the store
// for the caller to fill, through *store.
ILenum HandToLibrary(uint32_t width, uint32_t height, int channels, const uint8_t* pixels,
                     uint8_t** store = nullptr);

// The decoders themselves: a path in, IL_NO_ERROR or a refusal out.
ILenum LoadJpeg2000(const char* path);
ILenum LoadBitmap(const char* path);
ILenum LoadPng(const char* path);
ILenum LoadTarga(const char* path);
ILenum LoadGif(const char* path);
ILenum LoadDds(const char* path);
ILenum LoadJpeg(const char* path);
ILenum LoadTiff(const char* path);

}  // namespace loaders
