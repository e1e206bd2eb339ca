// The ".dxtkvn" texture file: a 24-byte little-endian header ("!HSG", DXT type, mean colour with
// alpha 255, level count, height, width), then one record per level (32-bit byte count, blocks).
// TextureFileWriter creates the folder with its parents and writes under a temporary name in the
// same folder; Commit renames it over the final path only after the last record, so a failed or
// interrupted build never leaves a truncated texture. ReadTextureFile validates a whole file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
    enum class OpenResult { Ok, FolderFailed, FileFailed };

    TextureFileWriter() = default;
    ~TextureFileWriter();  // an uncommitted file is removed
    TextureFileWriter(const TextureFileWriter&) = delete;
    TextureFileWriter& operator=(const TextureFileWriter&) = delete;

    // Creates the folder of path (with parents) and opens a temporary file beside path.
    // On FolderFailed, *folder holds the folder text for the message.
    OpenResult Open(const std::string& path, std::string* folder);
    void WriteHeader(const TextureFileHeader& header);
    void WriteLevel(const void* blocks, int32_t byteCount);
    // Closes and renames into place; false (and nothing left behind) if any write failed.
    bool Commit();

private:
    std::string path_, tempPath_;
    FILE* file_ = nullptr;
    bool failed_ = false;
};

struct TextureFileContents {
    TextureFileHeader header;
    std::vector<std::vector<uint8_t>> levels;  // block bytes of each record
};

// Reads and validates path: magic, type 1/3/5, levelCount 1..32, each record's size against the
// level size, nothing after the last record. False with *error set if anything is off.
bool ReadTextureFile(const std::string& path, TextureFileContents* out, std::string* error);
