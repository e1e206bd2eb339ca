#include "batch/container/png_file.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <vector>

#include "batch/container/staged_file.h"

namespace {

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// One compressor of each kind and the buffers per thread, kept: a report writes one picture per
// image.
libdeflate_compressor* Compressor(PngDeflate deflate) {
    using Owned = std::unique_ptr<libdeflate_compressor, CompressorFree>;
    thread_local const Owned stored(libdeflate_alloc_compressor(0)), fast(libdeflate_alloc_compressor(1));
    return deflate == PngDeflate::Stored ? stored.get() : fast.get();
}

void PutU32(uint8_t* at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v >> 24);
    at[1] = static_cast<uint8_t>(v >> 16);
    at[2] = static_cast<uint8_t>(v >> 8);
    at[3] = static_cast<uint8_t>(v);
}

// A chunk of `length` data bytes whose data already sit after its length and type at `at`.
void SealChunk(uint8_t* at, const char* type, size_t length) {
    PutU32(at, static_cast<uint32_t>(length));
    std::memcpy(at + 4, type, 4);
    PutU32(at + 8 + length, libdeflate_crc32(0, at + 4, length + 4));
}

// The whole file, in a buffer of the thread's that the next call reuses; empty when the compressor
// could not be made.
std::span<const uint8_t> EncodePng(std::span<const uint8_t> rgba, int32_t width, int32_t height, PngDeflate deflate) {
    libdeflate_compressor* compressor = Compressor(deflate);
    if (!compressor) return {};
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // Grown, never shrunk: a vector zeroes whatever it grows by.
    thread_local std::vector<uint8_t> rows, file;
    const size_t rowsBytes = (rowBytes + 1) * static_cast<size_t>(height);
    if (rows.size() < rowsBytes) rows.resize(rowsBytes);
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        rows[y * (rowBytes + 1)] = 0;  // filter: none
        std::memcpy(&rows[y * (rowBytes + 1) + 1], rgba.data() + y * rowBytes, rowBytes);
    }
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    constexpr size_t kHeader = 8 + 12 + 13, kChunk = 12;
    const size_t bound = libdeflate_zlib_compress_bound(compressor, rowsBytes);
    if (file.size() < kHeader + kChunk + bound + kChunk) file.resize(kHeader + kChunk + bound + kChunk);
    std::memcpy(file.data(), kSignature, 8);
    uint8_t* header = file.data() + 8;
    PutU32(header + 8, static_cast<uint32_t>(width));
    PutU32(header + 12, static_cast<uint32_t>(height));
    const uint8_t depthTypeMethods[5] = {8, 6, 0, 0, 0};  // 8 bits, RGBA, deflate, no filter choice, no interlace
    std::memcpy(header + 16, depthTypeMethods, 5);
    SealChunk(header, "IHDR", 13);
    uint8_t* data = file.data() + kHeader;
    const size_t packed = libdeflate_zlib_compress(compressor, rows.data(), rowsBytes, data + 8, bound);
    if (packed == 0) return {};
    SealChunk(data, "IDAT", packed);
    uint8_t* end = data + kChunk + packed;
    SealChunk(end, "IEND", 0);
    return {file.data(), kHeader + kChunk + packed + kChunk};
}

}  // namespace

bool WritePngFile(const std::string& path, std::span<const uint8_t> rgba, int32_t width, int32_t height,
                  PngDeflate deflate, uint64_t* bytes) {
    if (width < 1 || height < 1 || rgba.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
        return false;
    }
    const std::span<const uint8_t> encoded = EncodePng(rgba, width, height, deflate);
    if (encoded.empty()) return false;
    StagedFile file;
    std::string folder;
    if (file.Open(path, &folder) != StagedFile::OpenResult::Ok) return false;
    file.Write(encoded.data(), encoded.size());
    return file.Commit(bytes);
}
