// BuildTexture: one loaded source image to one texture file. It chooses the DXT type, opens the
// texture (under a temporary name, renamed into place only once every level is written), filters
// the whole source, measures its mean colour, and makes every mip level from the filtered source:
// resampling or the hqx upscaler, the per-level filters, the colour clamp, the alpha border, an
// optional preview picture, block encoding and the level's record. Every step is a trace line of
// the image's log when that level's VerboseCompress is set; the closing "Done.\n" is logged once
// the file is in place. With writeDds the same level blocks, or those of the copy's own format
// from the same pixels, also go to <name>.dds (dds_copy.h), put in place just before the
// texture; a failed copy fails the build as a failed texture does.
// With a checker, each level's pixels before encoding and its blocks go to it (level_check.h).
// Failures are red log lines and leave written false; no partial texture is ever left behind and
// an older texture of that name stays. The source is changed in place (filtered, 4 bytes per pixel
// afterwards, unless it is RGB and no step of the build reads its RGBA: a DXT1 level that nothing
// but the resize touches is made and encoded in RGB, the same blocks as from its opaque RGBA).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/image_task.h"

class ImageLog;
class LevelChecker;
class TexImage;
struct TextureOptions;

struct BuiltTexture {
    bool written = false;            // the texture is in place
    bool abandoned = false;          // an interrupt came between levels: nothing is said
    int32_t dxtType = 0;             // its header's DXT type, once written
    std::vector<WrittenFile> files;  // the texture (when written) first, its DDS copy, then the previews saved
    DdsCopyReport ddsCopy;           // with a report, of a copy in a format of its own (dds_copy.h)
};

// width and height are level 0's size (at least 4 each).
BuiltTexture BuildTexture(const TextureOptions& options, const std::string& outputPath, ImageLog& log,
                          TexImage& source, int32_t width, int32_t height, bool writeDds,
                          LevelChecker* checker = nullptr);

// Levels from level 0 while both sides of the previous level exceed 4, at most numMips.
int32_t CountLevels(int32_t width, int32_t height, int32_t numMips);
