/*
 * Builds the DDS header in a zeroed buffer, appends the mip levels behind it, and takes such a
 * file apart again. Writer and parser share one format table, one validity test and one level-size
 * formula, so a new table row reaches both. The writer expects Open, WriteHeader, one WriteLevel
 * per promised level, then Commit. A call out of turn marks the staged file as failed and returns
 * nothing, so the outcome shows only at Commit.
 */
#include "texfile/dds_file.h"

#include <algorithm>

namespace {

// Field values of the DirectDraw Surface header.
constexpr uint32_t kMagic = 0x20534444;  // "DDS "
constexpr uint32_t kHeaderSize = 124;
constexpr uint32_t kPixelFormatSize = 32;
constexpr uint32_t kFlagCaps = 0x1, kFlagHeight = 0x2, kFlagWidth = 0x4, kFlagPixelFormat = 0x1000,
                   kFlagMipMapCount = 0x20000, kFlagLinearSize = 0x80000;
constexpr uint32_t kPixelFourCC = 0x4;
constexpr uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipMap = 0x400000;
constexpr uint32_t kDimensionTexture2d = 3;  // D3D10_RESOURCE_DIMENSION_TEXTURE2D

struct DxgiFacts {
    DxgiFormat format;
    const char* name;
    bool srgb;
    uint32_t blockBytes;
};

// kNone has no row here, so FactsOf gives null for it; that is how a DX10 header with format 0
// gets refused when parsing.
constexpr DxgiFacts kDxgiFormats[] = {
    {DxgiFormat::kBc1, "BC1_UNORM", false, 8},      {DxgiFormat::kBc1Srgb, "BC1_UNORM_SRGB", true, 8},
    {DxgiFormat::kBc2, "BC2_UNORM", false, 16},     {DxgiFormat::kBc2Srgb, "BC2_UNORM_SRGB", true, 16},
    {DxgiFormat::kBc3, "BC3_UNORM", false, 16},     {DxgiFormat::kBc3Srgb, "BC3_UNORM_SRGB", true, 16},
    {DxgiFormat::kBc4, "BC4_UNORM", false, 8},      {DxgiFormat::kBc5, "BC5_UNORM", false, 16},
    {DxgiFormat::kBc7, "BC7_UNORM", false, 16},     {DxgiFormat::kBc7Srgb, "BC7_UNORM_SRGB", true, 16},
};

const DxgiFacts* FactsOf(DxgiFormat format) {
    for (const DxgiFacts& f : kDxgiFormats)
        if (f.format == format) return &f;
    return nullptr;
}

// The first letter lands in the lowest byte, so PutLE32 stores the letters in reading order: 'D',
// 'D', 'S', ' ' gives 0x20534444, the value of kMagic.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
           static_cast<uint32_t>(d) << 24;
}

// Shifting single bytes works on any host byte order and alignment. The casts come before the
// shifts because a byte promoted to int could overflow when shifted by 24.
uint32_t GetLE32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

void PutLE32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// dxtType is looked at only without a DXGI format. The limit of 32 levels keeps the shifts in
// DdsLevelBytes at 31 or less, within the width of an int32_t.
bool Valid(const DdsDescription& dds) {
    const bool format = dds.dxgiFormat == DxgiFormat::kNone ? dds.dxtType == 1 || dds.dxtType == 3 || dds.dxtType == 5
                                                            : FactsOf(dds.dxgiFormat) != nullptr;
    return format && dds.width > 0 && dds.height > 0 && dds.levelCount > 0 && dds.levelCount <= 32;
}

size_t BlockBytes(const DdsDescription& dds) {
    if (dds.dxgiFormat == DxgiFormat::kNone) return dds.dxtType == 1 ? 8u : 16u;
    const DxgiFacts* facts = FactsOf(dds.dxgiFormat);
    return facts ? facts->blockBytes : 16u;
}

}  // namespace

const char* DxgiFormatName(DxgiFormat format) {
    const DxgiFacts* facts = FactsOf(format);
    return facts ? facts->name : nullptr;
}

bool IsSrgb(DxgiFormat format) {
    const DxgiFacts* facts = FactsOf(format);
    return facts && facts->srgb;
}

// Partial blocks count as whole ones, and sides stop shrinking at 1. For 10 x 6 in BC1, level 0
// has 3 x 2 blocks, 48 bytes; level 1 is 5 x 3, 2 x 1 blocks, 16 bytes; level 3 is 1 x 1 and still
// takes 8. Valid descriptions and levels below levelCount keep the shift defined.
size_t DdsLevelBytes(const DdsDescription& dds, int32_t level) {
    const size_t w = static_cast<size_t>(std::max(1, dds.width >> level));
    const size_t h = static_cast<size_t>(std::max(1, dds.height >> level));
    return (w + 3) / 4 * ((h + 3) / 4) * BlockBytes(dds);
}

DdsFileWriter::OpenResult DdsFileWriter::Open(const std::string& path, std::string* folder) {
    // Resetting both lets one writer serve several files in turn. The old dds_ may stay, since it
    // is read only once headerWritten_ is set again.
    headerWritten_ = false;
    levelsWritten_ = 0;
    return file_.Open(path, folder);
}

void DdsFileWriter::WriteHeader(const DdsDescription& dds) {
    if (headerWritten_ || !Valid(dds)) {
        file_.Fail();
        return;
    }
    headerWritten_ = true;
    // Kept because WriteLevel and Commit measure the later calls against this description.
    dds_ = dds;
    const bool mipmapped = dds.levelCount > 1;
    const bool dx10 = dds.dxgiFormat != DxgiFormat::kNone;
    // Sized for the longer form and zeroed, so fields not set below, such as depth and the
    // reserved words, go out as 0.
    uint8_t bytes[kDdsHeaderBytes + kDdsDx10HeaderBytes] = {};
    PutLE32(bytes + 0, kMagic);
    uint8_t* header = bytes + 4;
    PutLE32(header + 0, kHeaderSize);
    // The linear-size flag says that the word at offset 16 is the byte count of level 0 and not a
    // row pitch. Without the mip flag the parser takes the level count as 1.
    PutLE32(header + 4, kFlagCaps | kFlagHeight | kFlagWidth | kFlagPixelFormat | kFlagLinearSize |
                            (mipmapped ? kFlagMipMapCount : 0));
    PutLE32(header + 8, static_cast<uint32_t>(dds.height));
    PutLE32(header + 12, static_cast<uint32_t>(dds.width));
    PutLE32(header + 16, static_cast<uint32_t>(DdsLevelBytes(dds, 0)));
    PutLE32(header + 24, static_cast<uint32_t>(dds.levelCount));
    uint8_t* pixelFormat = header + 72;  // after depth, mip count and eleven reserved words
    PutLE32(pixelFormat + 0, kPixelFormatSize);
    PutLE32(pixelFormat + 4, kPixelFourCC);
    PutLE32(pixelFormat + 8, dx10 ? FourCC('D', 'X', '1', '0') : FourCC('D', 'X', 'T', static_cast<char>('0' + dds.dxtType)));
    PutLE32(header + 104, kCapsTexture | (mipmapped ? kCapsComplex | kCapsMipMap : 0));
    if (dx10) {
        uint8_t* extension = bytes + kDdsHeaderBytes;
        PutLE32(extension + 0, static_cast<uint32_t>(dds.dxgiFormat));
        PutLE32(extension + 4, kDimensionTexture2d);
        PutLE32(extension + 12, 1);  // array size; misc flags and alpha mode stay 0
    }
    // 128 bytes for the classic form, 148 with the DX10 extension; level 0 starts right after.
    file_.Write(bytes, kDdsHeaderBytes + (dx10 ? kDdsDx10HeaderBytes : 0));
}

// levelsWritten_ is also the index of the level expected next, so the size check depends on the
// order of calls.
void DdsFileWriter::WriteLevel(const void* blocks, size_t byteCount) {
    // Levels have no sizes of their own in the file, so one wrong size would shift every later one.
    if (!headerWritten_ || levelsWritten_ >= dds_.levelCount || byteCount != DdsLevelBytes(dds_, levelsWritten_)) {
        file_.Fail();
        return;
    }
    file_.Write(blocks, byteCount);
    ++levelsWritten_;
}

bool DdsFileWriter::Commit(uint64_t* bytes) {
    // An incomplete file is failed first, and the staged file's Commit still runs and gives the
    // result.
    if (!headerWritten_ || levelsWritten_ != dds_.levelCount) file_.Fail();
    return file_.Commit(bytes);
}

// Works on a local DdsContents and moves it out at the very end, so *out is untouched when parsing
// fails.
bool ParseDdsFile(const uint8_t* bytes, size_t size, DdsContents* out, std::string* error) {
    if (size < kDdsHeaderBytes) {
        *error = std::to_string(size) + " bytes, shorter than the " + std::to_string(kDdsHeaderBytes) + "-byte header";
        return false;
    }
    const uint8_t* header = bytes + 4;
    if (GetLE32(bytes) != kMagic || GetLE32(header) != kHeaderSize) {
        *error = "not a DDS file (magic or header size)";
        return false;
    }
    const uint8_t* pixelFormat = header + 72;
    const uint32_t code = GetLE32(pixelFormat + 8);
    DdsContents contents;
    DdsDescription& dds = contents.dds;
    // An unknown code leaves dxtType at its default of 1. The comparison with that type further
    // down then fails: "DXT2" is not "DXT1", so the file is refused.
    for (const int32_t type : {1, 3, 5}) {
        if (code == FourCC('D', 'X', 'T', static_cast<char>('0' + type))) dds.dxtType = type;
    }
    const bool fourCC = (GetLE32(pixelFormat + 4) & kPixelFourCC) != 0;
    size_t offset = kDdsHeaderBytes;
    if (fourCC && code == FourCC('D', 'X', '1', '0')) {
        if (size < kDdsHeaderBytes + kDdsDx10HeaderBytes) {
            *error = "DX10 header cut short";
            return false;
        }
        const uint8_t* extension = bytes + kDdsHeaderBytes;
        const uint32_t format = GetLE32(extension);
        if (!FactsOf(static_cast<DxgiFormat>(format))) {
            *error = "DXGI format " + std::to_string(format) + " is none of BC1, BC2, BC3, BC4, BC5 or BC7";
            return false;
        }
        if (GetLE32(extension + 4) != kDimensionTexture2d || GetLE32(extension + 12) != 1) {
            *error = "not a single two-dimensional texture (resource dimension " + std::to_string(GetLE32(extension + 4)) +
                     ", array size " + std::to_string(GetLE32(extension + 12)) + ")";
            return false;
        }
        dds.dxgiFormat = static_cast<DxgiFormat>(format);
        offset += kDdsDx10HeaderBytes;
    } else if (!fourCC || code != FourCC('D', 'X', 'T', static_cast<char>('0' + dds.dxtType))) {
        *error = "pixel format is not DXT1, DXT3, DXT5 or DX10";
        return false;
    }
    // A stored size above the int32_t range turns negative here, and Valid then rejects it.
    dds.height = static_cast<int32_t>(GetLE32(header + 8));
    dds.width = static_cast<int32_t>(GetLE32(header + 12));
    const uint32_t mips = (GetLE32(header + 4) & kFlagMipMapCount) ? GetLE32(header + 24) : 1;
    // Capping at 33 keeps a huge count from turning negative while still failing the limit of 32:
    // a count of 40 becomes 33 and is refused, and the message shows 40. A stored 0 is read as one
    // level.
    dds.levelCount = mips == 0 ? 1 : static_cast<int32_t>(std::min<uint32_t>(mips, 33));
    if (!Valid(dds)) {
        *error = "size " + std::to_string(dds.width) + " x " + std::to_string(dds.height) + " or mip count " +
                 std::to_string(mips) + " out of range";
        return false;
    }
    for (int32_t level = 0; level < dds.levelCount; ++level) {
        const size_t levelBytes = DdsLevelBytes(dds, level);
        // offset stays at or below size, so the subtraction cannot wrap, whereas adding levelBytes
        // to offset might.
        if (size - offset < levelBytes) {
            *error = "level " + std::to_string(level) + " needs " + std::to_string(levelBytes) + " bytes, " +
                     std::to_string(size - offset) + " left";
            return false;
        }
        contents.levels.emplace_back(bytes + offset, bytes + offset + levelBytes);
        offset += levelBytes;
    }
    // The levels must end exactly at the end of the file: a one-level 4 x 4 DXT1 file has 128 + 8
    // = 136 bytes, and 137 are refused.
    if (offset != size) {
        *error = std::to_string(size - offset) + " bytes after the last level";
        return false;
    }
    *out = std::move(contents);
    return true;
}
