#include "pipeline/level_check.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/picture_sheet.h"
#include "pipeline/report_buffers.h"
#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"
#include "image/tex_image.h"

namespace {

size_t PixelCount(int32_t width, int32_t height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

// std::has_single_bit without a popcount instruction is a library call: once per cell, it showed.
constexpr bool IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Each pixel as one word, with constant byte places, which the compiler turns into vector code.
template <bool Bgr>
void ToRgba(const uint8_t* rgb, size_t n, uint8_t* rgba) {
    static_assert(std::endian::native == std::endian::little);
    constexpr size_t kR = Bgr ? 2 : 0, kB = Bgr ? 0 : 2;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = rgb + i * 3;
        const uint32_t word = uint32_t{p[kR]} | uint32_t{p[1]} << 8 | uint32_t{p[kB]} << 16 | 0xFF000000u;
        std::memcpy(rgba + i * 4, &word, 4);
    }
}

#if defined(__SSE2__)
// Four RGB (or B G R) pixels at p as opaque RGBA: pixel k's bytes, moved k places up, masked into
// lane k. 16 bytes are read; the caller passes the last pixels of a store through a copy.
template <bool Bgr>
inline __m128i RgbToRgba(const uint8_t* p) {
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i low = _mm_set_epi32(0, 0, 0, 0x00FFFFFF);
    __m128i x = _mm_or_si128(_mm_and_si128(q, low), _mm_and_si128(_mm_slli_si128(q, 1), _mm_slli_si128(low, 4)));
    x = _mm_or_si128(x, _mm_and_si128(_mm_slli_si128(q, 2), _mm_slli_si128(low, 8)));
    x = _mm_or_si128(x, _mm_and_si128(_mm_slli_si128(q, 3), _mm_slli_si128(low, 12)));
    if constexpr (Bgr) {
        const __m128i byte = _mm_set1_epi32(0xFF);
        x = _mm_or_si128(_mm_and_si128(x, _mm_set1_epi32(0x0000FF00)),
                         _mm_or_si128(_mm_and_si128(_mm_srli_epi32(x, 16), byte), _mm_slli_epi32(_mm_and_si128(x, byte), 16)));
    }
    return _mm_or_si128(x, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

// The largest of bytes 0..3 of each 8-byte half into that half's first byte.
inline __m128i HalvesMax(__m128i m) {
    m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
    m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
    return _mm_max_epu8(m, _mm_srli_si128(m, 1));
}
#endif


#if defined(__SSE2__)
// What a level's block pass gathers row of blocks by row of blocks.
struct BlockPass {
    __m128i most = _mm_setzero_si128();  // the largest difference of each byte lane
    uint64_t squares = 0;
    int32_t cellsWide = 0;
    int32_t bandBlocks = 0;          // cells of whole blocks: blocks a cell is across and down; 0: 2 x 2 cells
    std::vector<uint32_t> sums;      // cells of whole blocks: the band's channel sums, cell by cell
    uint8_t* thumbRows = nullptr;    // 2 x 2 cells: the thumbnail's two rows of this row of blocks
    uint8_t* worst = nullptr;        // with a heat map: the largest difference of each cell of this band
};

// Four pixels of the level as RGBA.
template <int Channels, bool Bgr>
inline __m128i LoadFour(const uint8_t* p) {
    if constexpr (Channels == 4) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
        return RgbToRgba<Bgr>(p);
    }
}

// One row of blocks: level's four rows `rowBytes` apart, decoded's four `stripBytes` apart. An RGB
// level's four pixels are read as 16 bytes: when `lastInStore`, the row's last block reads through
// a copy, as the store ends 4 bytes after its last pixel.
template <int Channels, bool Bgr, bool Heat>
void PassBlockRow(const uint8_t* level, size_t rowBytes, const uint8_t* decoded, size_t stripBytes, int32_t blocksWide,
                  bool lastInStore, BlockPass& pass) {
    const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    __m128i most = pass.most, squares = zero;
    int32_t cell = 0, inCell = 0;
    alignas(16) uint8_t copy[4][16] = {};
    for (int32_t bx = 0; bx < blocksWide; ++bx) {
        // A lane gains at most 16 x 255 x 255 a block: 32-bit sums hold 4096 blocks.
        if (bx % 4096 == 4095) {
            alignas(16) uint32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), squares);
            pass.squares += uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
            squares = zero;
        }
        const uint8_t* e = level + static_cast<size_t>(bx) * 4 * Channels;
        size_t eStep = rowBytes;
        if (Channels == 3 && lastInStore && bx == blocksWide - 1) {
            for (int r = 0; r < 4; ++r) std::memcpy(copy[r], e + static_cast<size_t>(r) * rowBytes, 12);
            e = copy[0];
            eStep = 16;
        }
        const uint8_t* d = decoded + static_cast<size_t>(bx) * 16;
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + stripBytes));
        const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 2 * stripBytes));
        const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 3 * stripBytes));
        const auto difference = [&](const uint8_t* at, __m128i y) {
            const __m128i x = LoadFour<Channels, Bgr>(at);
            const __m128i diff = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
            const __m128i low = _mm_unpacklo_epi8(diff, zero), high = _mm_unpackhi_epi8(diff, zero);
            squares = _mm_add_epi32(squares, _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high)));
            most = _mm_max_epu8(most, diff);
            return diff;
        };
        const __m128i d0 = difference(e, r0), d1 = difference(e + eStep, r1), d2 = difference(e + 2 * eStep, r2),
                      d3 = difference(e + 3 * eStep, r3);
        if (pass.bandBlocks > 0) {
            // The block's 16 pixels per channel (16 x 255 fits 16 bits), into its cell.
            const auto widen = [&](__m128i row) {
                return _mm_add_epi16(_mm_unpacklo_epi8(row, zero), _mm_unpackhi_epi8(row, zero));
            };
            __m128i total = _mm_add_epi16(_mm_add_epi16(widen(r0), widen(r1)), _mm_add_epi16(widen(r2), widen(r3)));
            total = _mm_add_epi16(total, _mm_srli_si128(total, 8));
            alignas(16) uint16_t lanes[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), total);
            uint32_t* sum = &pass.sums[static_cast<size_t>(cell) * 4];
            for (int c = 0; c < 4; ++c) sum[c] += lanes[c];
            if constexpr (Heat) {
                const __m128i m = HalvesMax(_mm_max_epu8(_mm_max_epu8(d0, d1), _mm_max_epu8(d2, d3)));
                const auto blockMost =
                    static_cast<uint8_t>(std::max(_mm_cvtsi128_si32(m) & 0xFF, _mm_extract_epi16(m, 4) & 0xFF));
                pass.worst[cell] = std::max(pass.worst[cell], blockMost);
            }
            if (++inCell == pass.bandBlocks) {
                ++cell;
                inCell = 0;
            }
            continue;
        }
        // Cells of 2 x 2: two from each pair of rows, rounded, straight into the thumbnail.
        const auto pair = [&](__m128i a, __m128i b, __m128i da, __m128i db, size_t row) {
            const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
            const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
            const __m128i cells = _mm_unpacklo_epi64(_mm_add_epi16(left, _mm_srli_si128(left, 8)),
                                                     _mm_add_epi16(right, _mm_srli_si128(right, 8)));
            const __m128i rounded = _mm_srli_epi16(_mm_add_epi16(cells, two), 2);
            const size_t at = row * static_cast<size_t>(pass.cellsWide) + static_cast<size_t>(bx) * 2;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pass.thumbRows + at * 4), _mm_packus_epi16(rounded, zero));
            if constexpr (Heat) {
                const __m128i m = HalvesMax(_mm_max_epu8(da, db));
                pass.worst[at] = static_cast<uint8_t>(_mm_cvtsi128_si32(m) & 0xFF);
                pass.worst[at + 1] = static_cast<uint8_t>(_mm_extract_epi16(m, 4) & 0xFF);
            }
        };
        pair(r0, r1, d0, d1, 0);
        pair(r2, r3, d2, d3, 1);
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), squares);
    pass.squares += uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
    pass.most = most;
}
#endif

}  // namespace

bool CheckBlocks(std::span<const uint8_t> pixels, int channels, bool bgr, int32_t width, int32_t height,
                 std::span<const uint8_t> blocks, int32_t format, int32_t maxSide, Picture* thumb, Picture* heat,
                 PixelError* error) {
#if !defined(__SSE2__)
    return false;
#else
    if (format != kFormatDxt1 && format != kFormatDxt3 && format != kFormatDxt5) return false;
    if (width <= 0 || height <= 0 || width % 4 != 0 || height % 4 != 0 || (channels != 3 && channels != 4)) return false;
    if (blocks.size() < DxtLevelBytes(width, height, format) ||
        pixels.size() < PixelCount(width, height) * static_cast<size_t>(channels)) {
        return false;
    }
    int32_t cellsWide = 0, cellsHigh = 0;
    FitInside(width, height, maxSide, &cellsWide, &cellsHigh);
    const int32_t f = width / cellsWide;
    if (width % cellsWide != 0 || height % cellsHigh != 0 || height / cellsHigh != f || (f != 2 && f % 4 != 0)) {
        return false;
    }
    thumb->width = cellsWide;
    thumb->height = cellsHigh;
    thumb->rgba.resize(PixelCount(cellsWide, cellsHigh) * 4);
    std::vector<uint8_t> worst(heat ? PixelCount(cellsWide, cellsHigh) : 0, 0);
    const size_t blockBytes = format == kFormatDxt1 ? 8 : 16;
    const int32_t blocksWide = width / 4, blocksHigh = height / 4;
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
    BlockPass pass;
    pass.cellsWide = cellsWide;
    // Cells of f >= 4: whole blocks, summed over a band of f / 4 block rows; of 2: four in each block.
    pass.bandBlocks = f / 4;
    pass.sums.assign(pass.bandBlocks > 0 ? static_cast<size_t>(cellsWide) * 4 : 0, 0);
    const uint32_t n = static_cast<uint32_t>(f) * static_cast<uint32_t>(f);
    const bool shifts = IsPowerOfTwo(n);
    const int shift = std::countr_zero(n);
    // A row of blocks at a time, decoded in a loop of its own first: the pass then reads what was
    // written long before, and calls nothing.
    thread_local std::vector<uint8_t> decoded;
    const size_t stripBytes = static_cast<size_t>(width) * 4;
    const size_t rowBlockBytes = static_cast<size_t>(blocksWide) * blockBytes;
    using Row = void (*)(const uint8_t*, size_t, const uint8_t*, size_t, int32_t, bool, BlockPass&);
    const Row row = channels == 4 ? (heat ? PassBlockRow<4, false, true> : PassBlockRow<4, false, false>)
                    : bgr         ? (heat ? PassBlockRow<3, true, true> : PassBlockRow<3, true, false>)
                                  : (heat ? PassBlockRow<3, false, true> : PassBlockRow<3, false, false>);
    for (int32_t by = 0; by < blocksHigh; ++by) {
        DecodeDxtLevel(blocks.data() + static_cast<size_t>(by) * rowBlockBytes, rowBlockBytes, width, 4, format, &decoded);
        const int32_t cellRow = pass.bandBlocks > 0 ? by / pass.bandBlocks : by * 2;
        pass.thumbRows = thumb->rgba.data() + PixelCount(cellsWide, cellRow) * 4;
        if (heat) pass.worst = worst.data() + PixelCount(cellsWide, cellRow);
        row(pixels.data() + static_cast<size_t>(by) * 4 * rowBytes, rowBytes, decoded.data(), stripBytes, blocksWide,
            by == blocksHigh - 1, pass);
        if (pass.bandBlocks > 0 && (by + 1) % pass.bandBlocks == 0) {
            for (size_t i = 0; i < pass.sums.size(); ++i) {
                const uint32_t sum = pass.sums[i];
                pass.thumbRows[i] = static_cast<uint8_t>(shifts ? (sum + n / 2) >> shift : (sum + n / 2) / n);
            }
            std::fill(pass.sums.begin(), pass.sums.end(), 0);
        }
    }
    ReleaseIfLarge(decoded);
    alignas(16) uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), pass.most);
    error->maxError = *std::max_element(bytes, bytes + 16);
    error->psnr = Psnr(pass.squares, PixelCount(width, height) * 4);
    if (heat) {
        heat->width = cellsWide;
        heat->height = cellsHigh;
        HeatColours(worst, heat);
    }
    return true;
#endif
}

void LevelChecker::TakeSource(const TexImage& source) {
    const int32_t width = source.Width(), height = source.Height();
    const bool shrunk = width > kThumbnailSide || height > kThumbnailSide;
    const auto take = [&](const uint8_t* pixels, int channels, bool swapped) {
        const size_t n = PixelCount(width, height);
        source_ = Thumbnail({pixels, n * static_cast<size_t>(channels)}, width, height, channels, kThumbnailSide);
        if (swapped) SwapRedBlue(source_.rgba, 4);
        wholeSource_ = !shrunk;
        if (!shrunk || width > kFullSideLimit || height > kFullSideLimit) return;
        fullSource_ = Picture{width, height, std::vector<uint8_t>(n * 4)};
        if (channels == 4) {
            std::memcpy(fullSource_.rgba.data(), pixels, n * 4);
            if (swapped) SwapRedBlue(fullSource_.rgba, 4);
        } else {
            swapped ? ToRgba<true>(pixels, n, fullSource_.rgba.data()) : ToRgba<false>(pixels, n, fullSource_.rgba.data());
        }
        wholeSource_ = true;
    };
    int32_t channels = 0;
    if (const uint8_t* pixels = source.PeekPixels(&channels); pixels && (channels == 3 || channels == 4)) {
        take(pixels, channels, source.RedBlueSwapped());
        return;
    }
    // Any other store is converted, in a copy.
    TexImage copy;
    copy.CopyFrom(source);
    const uint8_t* rgba = copy.LockRGBA();
    if (!rgba) return;
    take(rgba, 4, copy.RedBlueSwapped());
}

void LevelChecker::KeepFull(std::span<const uint8_t> blocks, int32_t width, int32_t height, int32_t format) {
    // A level the sheet shows whole is that picture; the others are decoded again.
    if (const Picture& thumb = chain_.back(); thumb.width == width && thumb.height == height) {
        fullChain_.push_back(thumb);
        return;
    }
    Picture level{width, height, {}};
    if (!DecodeDxtLevel(blocks.data(), blocks.size(), width, height, format, &level.rgba)) {
        full_ = false;
        fullChain_.clear();
        return;
    }
    fullChain_.push_back(std::move(level));
}

void LevelChecker::Check(std::span<const uint8_t> pixels, int channels, bool bgr, int32_t width, int32_t height,
                         std::span<const uint8_t> blocks, int32_t format) {
    LevelReport level{width, height, blocks.size(), 0, 0};
    const size_t chainBefore = chain_.size();
    if (report_.levels.empty()) {
        // Full size only where the sheet shrinks a picture, and only up to the limit.
        full_ = wholeSource_ && width <= kFullSideLimit && height <= kFullSideLimit &&
                (!fullSource_.rgba.empty() || width > kThumbnailSide || height > kThumbnailSide);
        if (!full_) fullSource_ = Picture{};  // not held through the build for nothing
    }
    // After the sheet's picture of the level, its full-size one.
    const auto keepFull = [&] {
        if (!full_) return;
        if (chain_.size() == chainBefore) {
            full_ = false;
            fullChain_.clear();
        } else {
            KeepFull(blocks, width, height, format);
        }
    };
    // Each level at half the side of the one before, as a mip chain looks, but never so small
    // that a level's own pixels cannot be seen.
    const int32_t side = std::max(kThumbnailSide >> report_.levels.size(), kChainSmallestSide);
    // Level 0's numbers come with its heat map, in the same pass.
    Picture* heat = report_.levels.empty() ? &heat_ : nullptr;
    Picture thumb;
    PixelError error;
    if (CheckBlocks(pixels, channels, bgr, width, height, blocks, format, side, &thumb, heat, &error)) {
        level.psnr = error.psnr;
        level.maxError = error.maxError;
        chain_.push_back(std::move(thumb));
        report_.levels.push_back(level);
        keepFull();
        return;
    }
    thread_local std::vector<uint8_t> rgba;
    if (channels == 3) {
        // Compared as the RGBA it stands for: an RGB store is opaque.
        const size_t n = PixelCount(width, height);
        rgba.resize(n * 4);
        bgr ? ToRgba<true>(pixels.data(), n, rgba.data()) : ToRgba<false>(pixels.data(), n, rgba.data());
        pixels = rgba;
    }
    thread_local std::vector<uint8_t> decoded;
    if (DecodeDxtLevel(blocks.data(), blocks.size(), width, height, format, &decoded)) {
        error = heat ? PixelError{} : ComparePixels(pixels, decoded);
        if (heat) *heat = HeatMap(pixels, decoded, width, height, kThumbnailSide, &error);
        level.psnr = error.psnr;
        level.maxError = error.maxError;
        chain_.push_back(Thumbnail(decoded, width, height, 4, side));
    }
    ReleaseIfLarge(decoded);
    report_.levels.push_back(level);
    keepFull();
    ReleaseIfLarge(rgba);
}
void LevelChecker::WriteSheet(const std::string& folder, const std::string& stem, bool textureWritten) {
    // The heat map is made with the first level: without it, the chain does not start at level 0.
    SheetParts parts;
    if (!WritePictureSheet(folder + "/" + stem + ".png", source_, textureWritten ? &heat_ : nullptr,
                           textureWritten ? std::span<const Picture>(chain_) : std::span<const Picture>(), &parts)) {
        return;
    }
    report_.sheet = stem + ".png";
    report_.source = parts.source;
    report_.heat = parts.heat;
    report_.level0 = parts.level0;
    report_.chain = parts.chain;
    // Beside a texture, its pictures at full size; without one, the source when the sheet shrank it.
    const bool withTexture = textureWritten && full_ && !fullChain_.empty() && parts.level0.width > 0;
    if (!withTexture && (textureWritten || fullSource_.rgba.empty())) return;
    const Picture& source = fullSource_.rgba.empty() ? source_ : fullSource_;
    const std::string name = stem + ".full.png";
    SheetParts full;
    // The sheet's heat map too, so that the file's parts are those of the sheet.
    if (!WritePictureSheet(folder + "/" + name, source, withTexture ? &heat_ : nullptr,
                           withTexture ? std::span<const Picture>(fullChain_) : std::span<const Picture>(), &full,
                           PngDeflate::FastFiltered)) {
        return;
    }
    report_.full = FullPictures{name, full.source, full.level0, full.chain, full.heat};
}
