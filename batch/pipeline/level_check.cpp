/*
 * Measures what block compression cost each mip level and makes the small pictures a report shows.
 * For each level, the checker decodes the blocks, compares the result with the pixels given to the
 * encoder, and appends figures and a thumbnail to its own state. The number of levels recorded so
 * far serves as the current level's index, so levels must arrive largest first, one call each. The
 * pictures are written to disk only afterwards, from what those calls gathered. The pixel helpers
 * work on plain RGBA bytes and keep no state.
 */
#include "batch/pipeline/level_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "batch/container/png_file.h"
#include "encoder/dxt_decode.h"
#include "image/tex_image.h"

namespace {

// Widens both factors before multiplying, so a large image cannot overflow 32 bits. Called with a
// row number as height, it gives the index of that row's first pixel.
size_t PixelCount(int32_t width, int32_t height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

// The size that fits maxSide on the longer side, keeping the proportions (at least 1 each).
void FitInside(int32_t width, int32_t height, int32_t maxSide, int32_t* w, int32_t* h) {
    *w = width;
    *h = height;
    // An image that already fits keeps its size; nothing is ever enlarged.
    if (width <= maxSide && height <= maxSide) return;
    // With maxSide 256, 1024 x 256 becomes 256 x 64. For 2048 x 4 the short side would divide to
    // 0, so it is raised to 1.
    if (width >= height) {
        *w = maxSide;
        *h = std::max<int32_t>(1, static_cast<int32_t>(static_cast<int64_t>(height) * maxSide / width));
    } else {
        *h = maxSide;
        *w = std::max<int32_t>(1, static_cast<int32_t>(static_cast<int64_t>(width) * maxSide / height));
    }
}

// One picture's file in folder; the name, or empty when it could not be written.
std::string Write(const std::string& folder, const std::string& name, const Picture& picture) {
    // A picture that was never made leaves no file, and its name in the report stays empty.
    if (picture.rgba.empty()) return {};
    return WritePngFile(folder + "/" + name, picture.rgba, picture.width, picture.height) ? name : std::string();
}

}  // namespace

PixelError ComparePixels(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    PixelError error;
    // Bytes beyond the shorter span are ignored.
    const size_t n = std::min(a.size(), b.size());
    uint64_t squares = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t d = static_cast<uint32_t>(std::abs(int{a[i]} - int{b[i]}));
        squares += d * d;
        error.maxError = std::max(error.maxError, d);
    }
    // The mean is taken over bytes, so alpha weighs as much as a colour. One byte off by 10 among
    // 16 gives 10 * log10(65025 * 16 / 100), about 40.2 dB. Equal input would divide by zero,
    // hence infinity.
    error.psnr = squares == 0 || n == 0 ? std::numeric_limits<double>::infinity()
                                        : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) /
                                                            static_cast<double>(squares));
    return error;
}

namespace {

// Which cell of `cells` each of `pixels` falls in, so no pass divides per pixel.
std::vector<int32_t> CellOf(int32_t pixels, int32_t cells) {
    std::vector<int32_t> cell(static_cast<size_t>(pixels));
    // Ten pixels in four cells give 0 0 0 1 1 2 2 2 3 3. As long as cells does not exceed pixels,
    // no cell is left without a pixel, which the division in Thumbnail relies on.
    for (int32_t i = 0; i < pixels; ++i) cell[static_cast<size_t>(i)] = static_cast<int32_t>(int64_t{i} * cells / pixels);
    return cell;
}

}  // namespace

// One pass over the pixels: the resampler's stretched kernel costs the reduction factor times more,
// which on large textures was most of what a report cost.
Picture Thumbnail(std::span<const uint8_t> rgba, int32_t width, int32_t height, int32_t maxSide) {
    Picture thumb;
    FitInside(width, height, maxSide, &thumb.width, &thumb.height);
    if (thumb.width == width && thumb.height == height) {
        thumb.rgba.assign(rgba.begin(), rgba.begin() + static_cast<ptrdiff_t>(PixelCount(width, height) * 4));
        return thumb;
    }
    const std::vector<int32_t> column = CellOf(width, thumb.width), row = CellOf(height, thumb.height);
    // A 32-bit sum has room for about 16.8 million pixels of value 255 in one cell.
    std::vector<uint32_t> sums(PixelCount(thumb.width, thumb.height) * 4, 0), counts(sums.size() / 4, 0);
    for (int32_t y = 0; y < height; ++y) {
        const size_t cells = PixelCount(thumb.width, row[static_cast<size_t>(y)]);
        const uint8_t* from = rgba.data() + PixelCount(width, y) * 4;
        for (int32_t x = 0; x < width; ++x, from += 4) {
            const size_t cell = cells + static_cast<size_t>(column[static_cast<size_t>(x)]);
            for (int c = 0; c < 4; ++c) sums[cell * 4 + c] += from[c];
            ++counts[cell];
        }
    }
    thumb.rgba.resize(sums.size());
    for (size_t i = 0; i < sums.size(); ++i) {
        const uint32_t n = counts[i / 4];
        // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives 3, not 2.
        thumb.rgba[i] = static_cast<uint8_t>((sums[i] + n / 2) / n);
    }
    return thumb;
}

Picture HeatMap(std::span<const uint8_t> expected, std::span<const uint8_t> decoded, int32_t width,
                int32_t height, int32_t maxSide) {
    Picture heat;
    FitInside(width, height, maxSide, &heat.width, &heat.height);
    const std::vector<int32_t> column = CellOf(width, heat.width), row = CellOf(height, heat.height);
    std::vector<uint8_t> worst(PixelCount(heat.width, heat.height), 0);
    for (int32_t y = 0; y < height; ++y) {
        const size_t cells = PixelCount(heat.width, row[static_cast<size_t>(y)]);
        for (int32_t x = 0; x < width; ++x) {
            const size_t at = (static_cast<size_t>(y) * width + x) * 4;
            int d = 0;
            for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int{expected[at + c]} - int{decoded[at + c]}));
            // Keeps the worst difference in the cell, not the mean, so a single bad pixel survives
            // the reduction.
            uint8_t& cell = worst[cells + static_cast<size_t>(column[static_cast<size_t>(x)])];
            cell = std::max(cell, static_cast<uint8_t>(d));
        }
    }
    heat.rgba.resize(worst.size() * 4);
    for (size_t i = 0; i < worst.size(); ++i) {
        // Runs from black through red and yellow to white. A difference of 30 gives v = 360, so
        // red 255, green 105, blue 0; from 64 up the cell is white.
        const int v = std::min(255, 4 * worst[i]) * 3;
        heat.rgba[i * 4 + 0] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        heat.rgba[i * 4 + 1] = static_cast<uint8_t>(std::clamp(v - 255, 0, 255));
        heat.rgba[i * 4 + 2] = static_cast<uint8_t>(std::clamp(v - 510, 0, 255));
        heat.rgba[i * 4 + 3] = 255;
    }
    return heat;
}

Picture Strip(const std::vector<Picture>& pictures) {
    Picture strip;
    for (const Picture& p : pictures) {
        // The gap is added only before a picture that follows another, so the strip has none at
        // its right end.
        strip.width += p.width + (strip.width > 0 ? kStripGap : 0);
        strip.height = std::max(strip.height, p.height);
    }
    // Zero fill leaves the gaps and the space below shorter pictures fully transparent.
    strip.rgba.assign(PixelCount(strip.width, strip.height) * 4, 0);
    int32_t left = 0;
    for (const Picture& p : pictures) {
        for (int32_t y = 0; y < p.height; ++y) {
            std::copy_n(p.rgba.begin() + static_cast<ptrdiff_t>(PixelCount(p.width, y) * 4), p.width * 4,
                        strip.rgba.begin() + static_cast<ptrdiff_t>((PixelCount(strip.width, y) + left) * 4));
        }
        left += p.width + kStripGap;
    }
    return strip;
}

void SwapRedBlue(std::span<uint8_t> pixels, int channels) {
    // Stepping by the channel count leaves alpha alone, and the bound skips an incomplete last
    // pixel.
    for (size_t i = 0; i + 2 < pixels.size(); i += static_cast<size_t>(channels)) std::swap(pixels[i], pixels[i + 2]);
}

void LevelChecker::Check(std::span<const uint8_t> pixels, int32_t width, int32_t height,
                         std::span<const uint8_t> blocks, int32_t format) {
    LevelReport level{width, height, blocks.size(), 0, 0};
    std::vector<uint8_t> decoded;
    // If decoding fails, the level is still recorded with its size and byte count, but psnr and
    // maxError stay 0 and no picture is added.
    if (DecodeDxtLevel(blocks.data(), blocks.size(), width, height, format, &decoded)) {
        const PixelError error = ComparePixels(pixels, decoded);
        level.psnr = error.psnr;
        level.maxError = error.maxError;
        // Each level at half the side of the one before, as a mip chain looks, but never so small
        // that a level's own pixels cannot be seen.
        const int32_t side = std::max(kThumbnailSide >> report_.levels.size(), kChainSmallestSide);
        chain_.push_back(Thumbnail(decoded, width, height, side));
        if (report_.levels.empty()) {
            level0_ = chain_.back();
            heat_ = HeatMap(pixels, decoded, width, height, kThumbnailSide);
        }
    }
    // Must come last: the thumbnail's shift and the level 0 test above both read the count before
    // this level joins it.
    report_.levels.push_back(level);
}

void LevelChecker::WritePictures(const std::string& folder, const std::string& stem) {
    report_.levelPicture = Write(folder, stem + "-level0.png", level0_);
    if (!chain_.empty()) report_.chainPicture = Write(folder, stem + "-chain.png", Strip(chain_));
    report_.heatPicture = Write(folder, stem + "-heat.png", heat_);
}

std::string WriteSourcePicture(const std::string& folder, const std::string& stem, const TexImage& source) {
    TexImage copy;
    // Locking as RGBA can convert the store, so the work is done on a copy and the caller's image
    // is untouched.
    copy.CopyFrom(source);
    const int32_t width = copy.Width(), height = copy.Height();
    std::span<uint8_t> rgba(copy.LockRGBA(), PixelCount(width, height) * 4);
    Picture thumb = Thumbnail(rgba, width, height, kThumbnailSide);
    // Averaging treats the channels alike, so swapping after the reduction gives the same picture
    // while touching fewer pixels.
    if (copy.RedBlueSwapped()) SwapRedBlue(thumb.rgba, 4);
    return Write(folder, stem + "-source.png", thumb);
}
