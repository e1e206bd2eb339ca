// The measures of a run with a report, level by level as the build writes them. Each level's
// blocks, as they go into the file, are decoded with our decoder (encoder/dxt_decode.h) and
// compared with the level's pixels just before encoding: the numbers say what block compression
// lost, apart from what the filters, the prescale and the clamps changed on purpose (which a
// comparison with the source would mix in, and which needs a source of the level's size). The
// pictures (pixels/pixel_measures.h) go onto the image's sheet (picture_sheet.h): the source
// thumbnail (at most kThumbnailSide on its longer side), the level-0 heat map, and the decoded
// chain, level L at most kThumbnailSide >> L (not below kChainSmallestSide, nor above its own size).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pipeline/image_task.h"
#include "pipeline/report_buffers.h"
#include "pixels/pixel_measures.h"

class TexImage;

constexpr int32_t kThumbnailSide = 128;
constexpr int32_t kChainSmallestSide = 16;

// A level's measures, its thumbnail (at most maxSide) and, when heat is given, its heat map (of
// that size too) in one pass over its blocks, each decoded and compared where it is, the decoded
// level never stored: what Thumbnail, ComparePixels and HeatMap give for the decoded level, for a
// level whose thumbnail cells are 2 x 2 pixels or whole blocks. False, with nothing made, for any
// other level. pixels: the level, RGBA or opaque RGB (B G R when bgr), as in LevelChecker::Check.
bool CheckBlocks(std::span<const uint8_t> pixels, int channels, bool bgr, int32_t width, int32_t height,
                 std::span<const uint8_t> blocks, int32_t format, int32_t maxSide, Picture* thumb, Picture* heat,
                 PixelError* error);

// Collects one texture's levels in order into the report part, and writes its picture sheet.
class LevelChecker {
public:
    explicit LevelChecker(ImageReport& report) : report_(report) {}
    // The source thumbnail, read from the source's store as it is when it can be (the source is
    // not changed); called before the build filters the source.
    void TakeSource(const TexImage& source);
    // pixels: the level just before encoding, RGBA (channels 4) or opaque RGB (3; B G R when bgr);
    // blocks: what the file gets for it.
    void Check(std::span<const uint8_t> pixels, int channels, bool bgr, int32_t width, int32_t height,
               std::span<const uint8_t> blocks, int32_t format);
    // <stem>.png in folder: the source thumbnail, and with textureWritten the heat map and the
    // decoded chain; the report gets its name and each part's place. A sheet that cannot be
    // written stays out of the report.
    void WriteSheet(const std::string& folder, const std::string& stem, bool textureWritten);

private:
    ImageReport& report_;
    Picture source_, heat_;
    std::vector<Picture> chain_;
};
