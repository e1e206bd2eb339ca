// The measures and pictures of a run with a report. Each level's blocks, as they go into the file,
// are decoded with our decoder (encoder/dxt_decode.h) and compared with the level's pixels just
// before encoding: the numbers say what block compression lost, apart from what the filters, the
// prescale and the clamps changed on purpose (which a comparison with the source would mix in, and
// which needs a source of the level's size). The pictures are small: a thumbnail of at most
// kThumbnailSide on its longer side; the decoded chain as one strip, level L at most
// kThumbnailSide >> L (not below kChainSmallestSide, nor above its own size); the level-0 heat map.
// Writing them is nearly all a report costs. Pixels are 8-bit RGBA, rows from the top, no padding; plain functions over spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "batch/pipeline/image_task.h"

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

// Area-averaged down to at most maxSide on the longer side; a picture that fits is copied.
Picture Thumbnail(std::span<const uint8_t> rgba, int32_t width, int32_t height, int32_t maxSide);
// Per pixel the largest channel difference, four times brighter, from black through red and yellow
// to white, opaque; shrinking keeps the largest difference of each area, so no loss hides.
Picture HeatMap(std::span<const uint8_t> expected, std::span<const uint8_t> decoded, int32_t width,
                int32_t height, int32_t maxSide);
// Side by side, tops aligned, with a transparent gap of kStripGap between.
constexpr int32_t kStripGap = 4;
Picture Strip(const std::vector<Picture>& pictures);

// B G R (A) to R G B (A) in place.
void SwapRedBlue(std::span<uint8_t> pixels, int channels);

// Collects one texture's levels in order into the report part, and writes its pictures.
class LevelChecker {
public:
    explicit LevelChecker(ImageReport& report) : report_(report) {}
    // pixels: the level's RGBA just before encoding; blocks: what the file gets for it.
    void Check(std::span<const uint8_t> pixels, int32_t width, int32_t height, std::span<const uint8_t> blocks,
               int32_t format);
    // <stem>-level0.png, <stem>-chain.png, <stem>-heat.png in folder; a picture that cannot be
    // written stays out of the report.
    void WritePictures(const std::string& folder, const std::string& stem);

private:
    ImageReport& report_;
    Picture level0_, heat_;
    std::vector<Picture> chain_;
};

// The source thumbnail <stem>-source.png, from a copy (the source stays as loaded); the file name,
// or empty when it cannot be written.
std::string WriteSourcePicture(const std::string& folder, const std::string& stem, const TexImage& source);
