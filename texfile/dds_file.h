// The ".dds" copy of a texture, in the classic DirectDraw Surface layout: the magic "DDS ", a
// 124-byte little-endian DDS_HEADER (caps, height, width, the linear size of level 0, mip count,
// a pixel format with only the four-character code DXT1, DXT3 or DXT5), then each level's blocks
// back to back from level 0 on, level i being max(1, width >> i) x max(1, height >> i). All three
// formats have a four-character code, so no DDS_HEADER_DXT10 follows. DdsFileWriter writes through
// a StagedFile like the texture: nothing is in place until Commit, and Commit fails unless every
// promised level came with its exact block size. ParseDdsFile reads such a file back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "texfile/staged_file.h"
#include "texfile/texture_file.h"

struct DdsDescription {
    int32_t dxtType = 1;  // 1, 3 or 5
    int32_t width = 0;    // level 0
    int32_t height = 0;
    int32_t levelCount = 1;
};

constexpr size_t kDdsHeaderBytes = 4 + 124;  // magic and DDS_HEADER

// Bytes of the blocks of level i of a DDS texture: 8 (DXT1) or 16 per 4 x 4 block.
size_t DdsLevelBytes(const DdsDescription& dds, int32_t level);

class DdsFileWriter {
public:
    using OpenResult = StagedFile::OpenResult;

    // As StagedFile::Open; an uncommitted file is removed when the writer goes.
    OpenResult Open(const std::string& path, std::string* folder);
    // Once, first: a type other than 1, 3 or 5, a size below 1 or a count below 1 fails the file.
    void WriteHeader(const DdsDescription& dds);
    // The next level's blocks, in level order.
    void WriteLevel(const void* blocks, size_t byteCount);
    bool Commit(uint64_t* bytes = nullptr);

private:
    StagedFile file_;
    DdsDescription dds_;
    bool headerWritten_ = false;
    int32_t levelsWritten_ = 0;
};

// Validates bytes as a DDS file of the kind DdsFileWriter writes (magic, header size, a DXT1, DXT3
// or DXT5 code, a size and mip count, exactly the levels' bytes) and gives its levels as a
// texture's contents, the mean colour left 0 (a DDS file has none). False with *error set.
bool ParseDdsFile(const uint8_t* bytes, size_t size, TextureFileContents* out, std::string* error);
