// The measures of a run with a report, level by level as the build writes them. Each level's
// blocks, as they go into the file, are decoded with our decoder (encoder/dxt_decode.h) and
// compared with the level's pixels just before encoding: the numbers say what block compression
// lost, apart from what the filters, the prescale and the clamps changed on purpose (which a
// comparison with the source would mix in, and which needs a source of the level's size). The
// pictures (pixels/pixel_measures.h) go onto the image's sheet (picture_sheet.h): the source
// thumbnail (at most kThumbnailSide on its longer side), the level-0 heat map, and the decoded
// chain, level L at most kThumbnailSide >> L (not below kChainSmallestSide, nor above its own size).
// When the sheet shrinks the source or level 0 and neither is larger than kFullSideLimit, a second
// PNG holds the source and the decoded chain at full size, every level at its own size (and the
// sheet's heat map), for the report's viewer; larger images have the sheet alone (a full-size file
// costs 7 bytes a pixel of level 0 before compression, 9 with alpha, and its pictures are held
// until the build is over).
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
constexpr int32_t kFullSideLimit = 2048;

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
    // written stays out of the report. Then, when the pictures are kept at full size,
    // <stem>.full.png with them (report.full), written with zlib's fastest level.
    void WriteSheet(const std::string& folder, const std::string& stem, bool textureWritten);

private:
    // The level just checked at full size onto fullChain_: the sheet's picture of it when that is
    // whole, else its blocks decoded again.
    void KeepFull(std::span<const uint8_t> blocks, int32_t width, int32_t height, int32_t format);

    ImageReport& report_;
    Picture source_, heat_;
    std::vector<Picture> chain_;
    // Full size: the source when the sheet shrinks it (else source_ is it; wholeSource_ when one
    // of them is the source whole) and the decoded chain; full_ says whether they are kept.
    bool wholeSource_ = false, full_ = false;
    Picture fullSource_;
    std::vector<Picture> fullChain_;
};
