// The ".dxtkvn" texture file: a 24-byte little-endian header ("!HSG", DXT type, mean colour with
// alpha 255, level count, height, width), then one record per level (32-bit byte count, blocks).
// TextureFileWriter writes through a StagedFile: Commit renames it over the final path only after
// the last record, so a failed or interrupted build never leaves a truncated texture.
// ReadTextureFile validates a whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "texfile/staged_file.h"

struct TextureFileHeader {
    uint32_t magic = 0x47534821;  // "!HSG"
    int32_t dxtType = 1;          // 1, 3 or 5
    uint8_t averageColour[4] = {0, 0, 0, 255};
    int32_t levelCount = 0;
    int32_t baseHeight = 0;
    int32_t baseWidth = 0;
};

class TextureFileWriter {
public:
    using OpenResult = StagedFile::OpenResult;

    // As StagedFile::Open; an uncommitted file is removed when the writer goes.
    OpenResult Open(const std::string& path, std::string* folder);
    // Every write is checked; a failure is kept and makes Commit fail.
    void WriteHeader(const TextureFileHeader& header);
    void WriteLevel(const void* blocks, int32_t byteCount);
    // Closes and renames into place. False, with the temporary file removed and any earlier file at
    // path untouched, if any write failed or the records written differ from the header's count.
    // *bytes, when given, receives the size of the file put in place.
    bool Commit(uint64_t* bytes = nullptr);

private:
    StagedFile file_;
    int32_t levelsPromised_ = -1;  // levelCount of the header written, -1 before it
    int32_t levelsWritten_ = 0;
};

struct TextureFileContents {
    TextureFileHeader header;
    std::vector<std::vector<uint8_t>> levels;  // block bytes of each record
};

// Reads and validates path: magic, type 1/3/5, levelCount 1..32 and no more levels than the chain
// rule allows (a level follows only while both sides of the one before exceed 4), each record's size
// against its level (base >> i), nothing after the last record. False with *error set if anything
// is off. ParseTextureFile does the same over bytes in memory.
bool ReadTextureFile(const std::string& path, TextureFileContents* out, std::string* error);
bool ParseTextureFile(const uint8_t* bytes, size_t size, TextureFileContents* out, std::string* error);
// The whole file; false with *error ("cannot open PATH: reason") if it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

constexpr size_t kTextureHeaderBytes = 24;
