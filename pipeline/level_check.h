// The measures and the picture sheet of a run with a report. Each level's blocks, as they go into
// the file, are decoded with our decoder (encoder/dxt_decode.h) and compared with the level's pixels
// just before encoding: the numbers say what block compression lost, apart from what the filters,
// the prescale and the clamps changed on purpose (which a comparison with the source would mix in,
// and which needs a source of the level's size). The pictures are small and go into one PNG per
// image, side by side, kStripGap apart, tops aligned: the source thumbnail (at most kThumbnailSide
// on its longer side), the level-0 heat map, and the decoded chain, level L at most
// kThumbnailSide >> L (not below kChainSmallestSide, nor above its own size), whose first level is
// the decoded level 0 shown beside the source, and the smaller levels beside it packed in a column
// (PackLevels) no taller than the sheet. One file instead of four: creating files and
// starting compressed streams was most of what a report cost on small textures.
// Pixels are 8-bit RGBA, rows from the top, no padding; plain functions over spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pipeline/image_task.h"

class TexImage;

constexpr int32_t kThumbnailSide = 128;
constexpr int32_t kChainSmallestSide = 16;

struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

struct PixelError {
    double psnr = 0;  // dB; infinite when a and b are equal
    uint32_t maxError = 0;
};
// Over every byte of two pictures of one size, alpha included.
PixelError ComparePixels(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Area-averaged down to at most maxSide on the longer side; a picture that fits is copied. pixels
// has 3 (opaque) or 4 channels; the thumbnail always 4.
Picture Thumbnail(std::span<const uint8_t> pixels, int32_t width, int32_t height, int channels, int32_t maxSide);
// Per pixel the largest channel difference, four times brighter, from black through red and yellow
// to white, opaque; shrinking keeps the largest difference of each area, so no loss hides.
// *error, when given, receives ComparePixels(expected, decoded), found in the same pass.
Picture HeatMap(std::span<const uint8_t> expected, std::span<const uint8_t> decoded, int32_t width,
                int32_t height, int32_t maxSide, PixelError* error = nullptr);
// A level's measures, its thumbnail (at most maxSide) and, when heat is given, its heat map (of
// that size too) in one pass over its blocks, each decoded and compared where it is, the decoded
// level never stored: what Thumbnail, ComparePixels and HeatMap give for the decoded level, for a
// level whose thumbnail cells are 2 x 2 pixels or whole blocks. False, with nothing made, for any
// other level. pixels: the level, RGBA or opaque RGB (B G R when bgr), as in LevelChecker::Check.
bool CheckBlocks(std::span<const uint8_t> pixels, int channels, bool bgr, int32_t width, int32_t height,
                 std::span<const uint8_t> blocks, int32_t format, int32_t maxSide, Picture* thumb, Picture* heat,
                 PixelError* error);

// Pictures at their places, none overlapping, into a width x height *sheet (its buffer reused).
// The rest is clear: transparent black in an RGBA sheet. When every picture is opaque the sheet is
// RGB (a quarter fewer bytes), the rest in a colour no picture has (clear), which the PNG file
// names transparent; RGBA when each colour tried is taken.
constexpr int32_t kStripGap = 4;  // between pictures, across and down
struct Sheet {
    int32_t width = 0, height = 0;
    int channels = 4;
    uint8_t clear[3] = {0, 0, 0};
    std::vector<uint8_t> pixels;
};
struct Placed {
    const Picture* picture = nullptr;
    int32_t x = 0, y = 0;
};
void Compose(const std::vector<Placed>& placed, int32_t width, int32_t height, Sheet* sheet);
// The pictures in order in shelves, left to right and kStripGap apart, a shelf kStripGap below
// the one before, in the narrowest column (from the widest picture up, in steps of kStripGap) in
// which none passes height, else in one row; *places gets their places, the result the width
// they take. Every picture must be at most height tall.
int32_t PackLevels(const std::vector<const Picture*>& levels, int32_t height, std::vector<Placed>* places);

// The report's buffers are the thread's, reused between levels and images (a fresh level-sized one
// costs its pages every time), but one larger than kKeptBufferBytes is let go after use, so that a
// worker holds little more between images than the run's memory budget counts.
constexpr size_t kKeptBufferBytes = size_t{4} << 20;
void ReleaseIfLarge(std::vector<uint8_t>& buffer);

// B G R (A) to R G B (A) in place.
void SwapRedBlue(std::span<uint8_t> pixels, int channels);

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
