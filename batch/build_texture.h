// BuildTexture: one loaded source image to one texture file. It chooses the DXT type, opens the
// texture (under a temporary name, renamed into place only once every level is written), filters
// the whole source, measures its mean colour, and makes every mip level from the filtered source:
// resampling or the hqx upscaler, the per-level filters, the colour clamp, the alpha border, an
// optional preview picture, block encoding and the level's record. Every step is a trace line of
// the job's log when that level's VerboseCompress is set; the closing "Done.\n" is always logged
// once the file is written. Failures are red log lines; no partial texture is ever left behind.
// The source is changed in place (filtered, 4 bytes per pixel afterwards).
#pragma once

#include <cstdint>
#include <string>

class BatchConverter;
class TexImage;
struct TextureOptions;

// width and height are level 0's size (at least 4 each).
void BuildTexture(const TextureOptions& options, const std::string& outputPath, BatchConverter& job,
                  TexImage& source, int32_t width, int32_t height);

// Levels from level 0 while both sides of the previous level exceed 4, at most numMips.
int32_t CountLevels(int32_t width, int32_t height, int32_t numMips);
