// DdsCopy: the --dds copy of one texture as its build writes it (texfile/dds_file.h). With
// DdsFormat same it gets the texture's own blocks, under the classic header, or under the DX10
// header naming the _SRGB form with DdsSrgb; any other DdsFormat encodes every level again from the
// pixels the texture's encoder was given (after every filter, clamp and border): BC4 from red, BC5
// from red and green, BC7 from RGBA, BC1 to BC3 as that DXT type would be, always under the DX10
// header. HighQuality picks the encoder's setting. A level that cannot be encoded fails the copy,
// and so its Commit, as a level of the wrong size would.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pipeline/image_task.h"
#include "texfile/dds_file.h"

struct TextureOptions;

// The DXGI format of the copy of a texture of that DXT type (1, 3 or 5) under options; kNone: the
// classic header, the texture's blocks.
DxgiFormat DdsCopyDxgiFormat(const TextureOptions& options, int32_t textureDxtType);

class DdsCopy {
public:
    // oneBitAlpha: the source's alpha is 0 or 255 (as the texture's encoder is told); measure: the
    // run has a report, so level 0 of a copy with a DXGI format is decoded and compared.
    DdsCopy(const TextureOptions& options, int32_t textureDxtType, bool oneBitAlpha, bool measure);

    DdsFileWriter::OpenResult Open(const std::string& path, std::string* folder);
    void WriteHeader(int32_t width, int32_t height, int32_t levelCount);
    // True when WriteLevel needs each level's pixels.
    bool NeedsPixels() const;
    // The next level: the texture's blocks for it and, when NeedsPixels, its pixels as the level
    // checker takes them (RGBA, or opaque RGB, B G R when bgr).
    void WriteLevel(std::span<const uint8_t> textureBlocks, std::span<const uint8_t> pixels, int channels, bool bgr,
                    int32_t width, int32_t height);
    bool Commit(uint64_t* bytes);
    // The format and level 0's measures; empty format for the classic copy.
    DdsCopyReport Report() const { return report_; }

private:
    bool Encode(std::span<const uint8_t> rgba, int32_t width, int32_t height, std::vector<uint8_t>* blocks) const;
    void Measure(std::span<const uint8_t> rgba, std::span<const uint8_t> blocks, int32_t width, int32_t height);

    const TextureOptions& options_;
    const int32_t textureDxtType_;
    const bool oneBitAlpha_;
    const bool measure_;
    const DxgiFormat format_;
    DdsFileWriter writer_;
    int32_t levelsWritten_ = 0;
    bool failed_ = false;
    DdsCopyReport report_;
};
