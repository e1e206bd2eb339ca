/*
 * Converts between a texture held in memory and its byte layout on disk. On the way out the writer
 * remembers how many levels its header announced and counts the records that follow; a call out of
 * order or a wrong count marks the staged file as failed, which shows only when Commit returns
 * false. The order is Open, one WriteHeader, a WriteLevel for each level, then Commit. On the way
 * in the bytes are loaded whole and checked field by field, and the caller's result is filled only
 * when nothing was off.
 */
#include "texfile/texture_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

constexpr int32_t kMaxLevels = 32;

// Shifting instead of copying the integer keeps the byte order the same on any host: 0x0102 is
// stored as 02 01 00 00.
void PutLE32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLE32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Block bytes of one level; kept here rather than borrowed from the encoder so the file format
// stands on its own.
int64_t LevelBytes(int32_t width, int32_t height, int32_t dxtType) {
    // Each side is rounded up to whole 4-pixel blocks: 10 x 6 gives 3 * 2 = 6 blocks, so 48 bytes
    // for type 1 and 96 otherwise. The arithmetic is 64-bit because the product for a large header
    // size does not fit in 32.
    const int64_t blocks = (static_cast<int64_t>(width) + 3) / 4 * ((static_cast<int64_t>(height) + 3) / 4);
    return blocks * (dxtType == 1 ? 8 : 16);
}

// Levels the chain rule gives a base size: another level only while both sides exceed 4.
int32_t ChainLength(int32_t width, int32_t height) {
    int32_t n = 1;
    // 16 x 16 goes to 8 x 8 and 4 x 4, so 3 levels; 64 x 8 stops at 32 x 4, so 2. A side is halved
    // only from 5 or more, so no level in the chain has a side of zero.
    while (width > 4 && height > 4 && n < kMaxLevels) {
        ++n;
        width >>= 1;
        height >>= 1;
    }
    return n;
}

std::string Format(const char* format, auto... args) {
    // A longer message is cut at 255 characters; snprintf still terminates it.
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

}  // namespace

TextureFileWriter::OpenResult TextureFileWriter::Open(const std::string& path, std::string* folder) {
    // Both counts start afresh, so one writer can be used for several files in turn.
    levelsPromised_ = -1;
    levelsWritten_ = 0;
    return file_.Open(path, folder);
}

void TextureFileWriter::WriteHeader(const TextureFileHeader& header) {
    uint8_t bytes[kTextureHeaderBytes];
    PutLE32(bytes + 0, header.magic);
    PutLE32(bytes + 4, static_cast<uint32_t>(header.dxtType));
    std::memcpy(bytes + 8, header.averageColour, 4);
    PutLE32(bytes + 12, static_cast<uint32_t>(header.levelCount));
    PutLE32(bytes + 16, static_cast<uint32_t>(header.baseHeight));
    PutLE32(bytes + 20, static_cast<uint32_t>(header.baseWidth));
    // A second header would land among the level records and replace the promised count, so it
    // fails the file and writes nothing.
    if (levelsPromised_ >= 0) {
        file_.Fail();
        return;
    }
    file_.Write(bytes, sizeof bytes);
    levelsPromised_ = header.levelCount;
}

void TextureFileWriter::WriteLevel(const void* blocks, int32_t byteCount) {
    if (levelsPromised_ < 0 || byteCount < 0) {
        file_.Fail();
        return;
    }
    uint8_t count[4];
    PutLE32(count, static_cast<uint32_t>(byteCount));
    file_.Write(count, sizeof count);
    file_.Write(blocks, static_cast<size_t>(byteCount));
    ++levelsWritten_;
}

bool TextureFileWriter::Commit(uint64_t* bytes) {
    // Without a header this compares 0 with -1, so a file that was only opened cannot be committed
    // either.
    if (levelsWritten_ != levelsPromised_) file_.Fail();
    return file_.Commit(bytes);
}

bool ParseTextureFile(const uint8_t* bytes, size_t size, TextureFileContents* out, std::string* error) {
    if (size < kTextureHeaderBytes) {
        *error = Format("%zu bytes, shorter than the %zu-byte header", size, kTextureHeaderBytes);
        return false;
    }
    TextureFileHeader header;
    header.magic = GetLE32(bytes);
    header.dxtType = static_cast<int32_t>(GetLE32(bytes + 4));
    std::memcpy(header.averageColour, bytes + 8, 4);
    header.levelCount = static_cast<int32_t>(GetLE32(bytes + 12));
    header.baseHeight = static_cast<int32_t>(GetLE32(bytes + 16));
    header.baseWidth = static_cast<int32_t>(GetLE32(bytes + 20));

    if (header.magic != TextureFileHeader{}.magic) {
        *error = Format("magic is 0x%08X, not \"!HSG\"", header.magic);
        return false;
    }
    if (header.dxtType != 1 && header.dxtType != 3 && header.dxtType != 5) {
        *error = Format("DXT type %d is not 1, 3 or 5", header.dxtType);
        return false;
    }
    if (header.levelCount < 1 || header.levelCount > kMaxLevels) {
        *error = Format("level count %d is outside 1 to %d", header.levelCount, kMaxLevels);
        return false;
    }
    if (header.baseWidth < 1 || header.baseHeight < 1) {
        *error = Format("base size %d x %d is not positive", header.baseWidth, header.baseHeight);
        return false;
    }
    const int32_t chain = ChainLength(header.baseWidth, header.baseHeight);
    if (header.levelCount > chain) {
        *error = Format("level count %d exceeds the %d levels of a %d x %d chain", header.levelCount,
                        chain, header.baseWidth, header.baseHeight);
        return false;
    }

    std::vector<std::vector<uint8_t>> levels;
    size_t offset = kTextureHeaderBytes;
    for (int32_t i = 0; i < header.levelCount; ++i) {
        const int32_t w = header.baseWidth >> i, h = header.baseHeight >> i;
        // offset never passes size, so the unsigned subtraction cannot wrap round.
        if (size - offset < 4) {
            *error = Format("level %d: record cut off at offset %zu", i, offset);
            return false;
        }
        const auto byteCount = static_cast<int32_t>(GetLE32(bytes + offset));
        const int64_t expected = LevelBytes(w, h, header.dxtType);
        // A stored count of 2^31 or more reads as negative and fails here too, so the casts to
        // size_t below see only positive values.
        if (byteCount != expected) {
            *error = Format("level %d (%d x %d): byte count %d, expected %lld", i, w, h, byteCount,
                            static_cast<long long>(expected));
            return false;
        }
        offset += 4;
        if (size - offset < static_cast<size_t>(byteCount)) {
            *error = Format("level %d: %d bytes of blocks, only %zu left", i, byteCount, size - offset);
            return false;
        }
        levels.emplace_back(bytes + offset, bytes + offset + byteCount);
        offset += static_cast<size_t>(byteCount);
    }
    if (offset != size) {
        *error = Format("%zu bytes after the last record", size - offset);
        return false;
    }
    // Assigned after the last check, so a rejected file leaves *out as it was.
    out->header = header;
    out->levels = std::move(levels);
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes->clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
    // fread returns 0 both at the end of the file and on an error; only the stream's error flag,
    // read before fclose, tells them apart.
    const bool readError = std::ferror(file) != 0;
    std::fclose(file);
    if (readError) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

bool ReadTextureFile(const std::string& path, TextureFileContents* out, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes, error)) return false;
    if (!ParseTextureFile(bytes.data(), bytes.size(), out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}
