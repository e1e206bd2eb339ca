// The ".dds" copy of a texture, in the DirectDraw Surface layout: the magic "DDS ", a 124-byte
// little-endian DDS_HEADER (caps, height, width, the linear size of level 0, mip count, a pixel
// format with only a four-character code), then each level's blocks back to back from level 0 on,
// level i being max(1, width >> i) x max(1, height >> i). The classic copy names DXT1, DXT3 or DXT5
// by that code alone. A copy with a DXGI format has the code "DX10" and a 20-byte DDS_HEADER_DXT10
// after the header (the format, a two-dimensional texture, array size 1), which is how BC4, BC5,
// BC7 and the sRGB forms are named. DdsFileWriter writes through a StagedFile like the texture:
// nothing is in place until Commit, and Commit fails unless every promised level came with its
// exact block size. ParseDdsFile reads either kind back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "texfile/staged_file.h"

// The block formats of the DX10 header, by their DXGI_FORMAT numbers.
enum class DxgiFormat : uint32_t {
    kNone = 0,  // the classic header
    kBc1 = 71, kBc1Srgb = 72, kBc2 = 74, kBc2Srgb = 75, kBc3 = 77, kBc3Srgb = 78,
    kBc4 = 80, kBc5 = 83, kBc7 = 98, kBc7Srgb = 99,
};
// "BC7_UNORM_SRGB", "BC4_UNORM", ...; null for a number that is none of the above but kNone.
const char* DxgiFormatName(DxgiFormat format);
bool IsSrgb(DxgiFormat format);

struct DdsDescription {
    int32_t dxtType = 1;  // the classic header's DXT1, DXT3 or DXT5; unused with a DXGI format
    int32_t width = 0;    // level 0
    int32_t height = 0;
    int32_t levelCount = 1;
    DxgiFormat dxgiFormat = DxgiFormat::kNone;  // else the DX10 header naming it
};

constexpr size_t kDdsHeaderBytes = 4 + 124;  // magic and DDS_HEADER
constexpr size_t kDdsDx10HeaderBytes = 20;   // DDS_HEADER_DXT10, after them

// Bytes of the blocks of level i of a DDS texture: 8 (DXT1, BC1, BC4) or 16 per 4 x 4 block.
size_t DdsLevelBytes(const DdsDescription& dds, int32_t level);

class DdsFileWriter {
public:
    using OpenResult = StagedFile::OpenResult;

    // As StagedFile::Open; an uncommitted file is removed when the writer goes.
    OpenResult Open(const std::string& path, std::string* folder);
    // Once, first: a type other than 1, 3 or 5 (or a DXGI format not of DxgiFormat), a size below 1
    // or a count below 1 fails the file.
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

struct DdsContents {
    DdsDescription dds;
    std::vector<std::vector<uint8_t>> levels;  // block bytes of each level
};

// Validates bytes as a DDS file of the kind DdsFileWriter writes (magic, header size, a DXT1, DXT3
// or DXT5 code, or DX10 with a two-dimensional texture of one of our DXGI formats and array size
// 1; a size and mip count, exactly the levels' bytes). False with *error set.
bool ParseDdsFile(const uint8_t* bytes, size_t size, DdsContents* out, std::string* error);
