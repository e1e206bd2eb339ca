#include "pipeline/level_check.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "texfile/png_file.h"
#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"
#include "image/tex_image.h"

namespace {

size_t PixelCount(int32_t width, int32_t height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

// std::has_single_bit without a popcount instruction is a library call: once per cell, it showed.
constexpr bool IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The size that fits maxSide on the longer side, keeping the proportions (at least 1 each).
void FitInside(int32_t width, int32_t height, int32_t maxSide, int32_t* w, int32_t* h) {
    *w = width;
    *h = height;
    if (width <= maxSide && height <= maxSide) return;
    if (width >= height) {
        *w = maxSide;
        *h = std::max<int32_t>(1, static_cast<int32_t>(static_cast<int64_t>(height) * maxSide / width));
    } else {
        *h = maxSide;
        *w = std::max<int32_t>(1, static_cast<int32_t>(static_cast<int64_t>(width) * maxSide / height));
    }
}

// Cell c of `cells` over `pixels` covers [first[c], first[c + 1]): the pixels i whose
// i * cells / pixels is c, so every pass walks whole cells without dividing per pixel.
std::vector<int32_t> CellStarts(int32_t pixels, int32_t cells) {
    std::vector<int32_t> first(static_cast<size_t>(cells) + 1);
    for (int32_t c = 0; c <= cells; ++c) {
        first[static_cast<size_t>(c)] = static_cast<int32_t>((int64_t{c} * pixels + cells - 1) / cells);
    }
    return first;
}

// Across one band's column sums into its row of averages: cells of F columns each when F > 0 (the
// loop then unrolls), as columns says otherwise. A power-of-two area divides by shifting: a
// division per channel and cell cost more than all the rest of a thumbnail.
template <int Channels, typename Sum, int F>
void AcrossBand(const Sum* down, const std::vector<int32_t>& columns, int32_t cells, uint32_t bandRows, uint8_t* out) {
    if constexpr (sizeof(Sum) == 2 && F > 0) {
        // A pixel's 16-bit sums as one 64-bit word (three of them read with the next pixel's first,
        // masked off; down has a spare sum at its end): no lane overflows (a cell is at most
        // 257 x 255), so one addition adds every channel.
        constexpr uint16_t kKeep[4] = {0xFFFF, 0xFFFF, 0xFFFF, Channels == 4 ? 0xFFFF : 0};
        uint64_t keep;
        std::memcpy(&keep, kKeep, 8);
        const uint32_t n = static_cast<uint32_t>(F) * bandRows;
        if (IsPowerOfTwo(n)) {
            const int shift = std::countr_zero(n);
            for (int32_t tx = 0; tx < cells; ++tx, out += 4) {
                uint64_t sum = 0;
                for (int k = 0; k < F; ++k) {
                    uint64_t pixel;
                    std::memcpy(&pixel, down + (static_cast<size_t>(tx) * F + static_cast<size_t>(k)) * Channels, 8);
                    sum += pixel & keep;
                }
                uint16_t lanes[4];
                std::memcpy(lanes, &sum, 8);
                for (int c = 0; c < Channels; ++c) out[c] = static_cast<uint8_t>((lanes[c] + n / 2) >> shift);
                if constexpr (Channels == 3) out[3] = 255;
            }
            return;
        }
    }
    for (int32_t tx = 0; tx < cells; ++tx, out += 4) {
        const int32_t left = F > 0 ? tx * F : columns[static_cast<size_t>(tx)];
        const int32_t right = F > 0 ? left + F : columns[static_cast<size_t>(tx) + 1];
        uint32_t sum[4] = {0, 0, 0, 0};
        for (int32_t x = left; x < right; ++x) {
            for (int c = 0; c < Channels; ++c) sum[c] += down[static_cast<size_t>(x) * Channels + c];
        }
        const uint32_t n = static_cast<uint32_t>(right - left) * bandRows;
        if (IsPowerOfTwo(n)) {
            const int shift = std::countr_zero(n);
            for (int c = 0; c < Channels; ++c) out[c] = static_cast<uint8_t>((sum[c] + n / 2) >> shift);
        } else {
            for (int c = 0; c < Channels; ++c) out[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
        if constexpr (Channels == 3) out[3] = 255;
    }
}

// Each band of rows is summed down its columns first, in one long loop over the row that the
// compiler turns into vector code, then across each cell's columns once per band.
// Sum: uint16_t while a band holds at most 257 rows (257 x 255 fits), which halves the vector work.
template <int Channels, typename Sum>
void AreaAverage(const uint8_t* pixels, int32_t width, Picture& thumb, const std::vector<int32_t>& columns,
                 const std::vector<int32_t>& rows) {
    const size_t rowValues = static_cast<size_t>(width) * Channels;
    std::vector<Sum> down(rowValues + 1);
    // Cells of f columns, unrolled, while a cell's 16-bit sums cannot overflow (f x band <= 257).
    const int32_t tallest = (rows.back() + thumb.height - 1) / thumb.height;
    const int32_t f = width % thumb.width == 0 && (sizeof(Sum) > 2 || width / thumb.width * tallest <= 257)
                          ? width / thumb.width
                          : 0;
    for (int32_t ty = 0; ty < thumb.height; ++ty) {
        const int32_t top = rows[static_cast<size_t>(ty)], bottom = rows[static_cast<size_t>(ty) + 1];
        std::fill(down.begin(), down.begin() + static_cast<ptrdiff_t>(rowValues), 0);
        for (int32_t y = top; y < bottom; ++y) {
            const uint8_t* row = pixels + static_cast<size_t>(y) * rowValues;
            for (size_t i = 0; i < rowValues; ++i) down[i] = static_cast<Sum>(down[i] + row[i]);
        }
        uint8_t* out = thumb.rgba.data() + PixelCount(thumb.width, ty) * 4;
        const auto bandRows = static_cast<uint32_t>(bottom - top);
        switch (f) {
            case 2: AcrossBand<Channels, Sum, 2>(down.data(), columns, thumb.width, bandRows, out); break;
            case 4: AcrossBand<Channels, Sum, 4>(down.data(), columns, thumb.width, bandRows, out); break;
            case 8: AcrossBand<Channels, Sum, 8>(down.data(), columns, thumb.width, bandRows, out); break;
            default: AcrossBand<Channels, Sum, 0>(down.data(), columns, thumb.width, bandRows, out);
        }
    }
}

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

// Each cell's largest difference as its colour, four times brighter: black, red, yellow, white.
// One word per difference, made once: computing each cell's colour cost more than finding it.
void HeatColours(const std::vector<uint8_t>& worst, Picture* heat) {
    static const auto kColours = [] {
        std::array<uint32_t, 256> colours{};
        for (int d = 0; d < 256; ++d) {
            const int v = std::min(255, 4 * d) * 3;
            const uint8_t rgba[4] = {static_cast<uint8_t>(std::clamp(v, 0, 255)),
                                     static_cast<uint8_t>(std::clamp(v - 255, 0, 255)),
                                     static_cast<uint8_t>(std::clamp(v - 510, 0, 255)), 255};
            std::memcpy(&colours[static_cast<size_t>(d)], rgba, 4);
        }
        return colours;
    }();
    heat->rgba.resize(worst.size() * 4);
    for (size_t i = 0; i < worst.size(); ++i) std::memcpy(heat->rgba.data() + i * 4, &kColours[worst[i]], 4);
}

double Psnr(uint64_t squares, size_t bytes) {
    return squares == 0 || bytes == 0
               ? std::numeric_limits<double>::infinity()
               : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(bytes) / static_cast<double>(squares));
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

}  // namespace

namespace {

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

PixelError ComparePixels(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    PixelError error;
    const size_t n = std::min(a.size(), b.size());
    uint64_t squares = 0;
    uint32_t largest = 0;
    // In runs short enough for 32-bit sums: 16 bytes at a time where SSE2 is there (every x86-64).
    constexpr size_t kRun = 32768;
    for (size_t from = 0; from < n; from += kRun) {
        const size_t to = std::min(n, from + kRun);
        uint32_t runSquares = 0, runLargest = 0;
        size_t i = from;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        __m128i sums = zero, most = zero;
        for (; i + 16 <= to; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i));
            const __m128i d = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
            most = _mm_max_epu8(most, d);
            const __m128i low = _mm_unpacklo_epi8(d, zero), high = _mm_unpackhi_epi8(d, zero);
            sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high)));
        }
        alignas(16) uint32_t lanes[4];
        alignas(16) uint8_t bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), most);
        runSquares = lanes[0] + lanes[1] + lanes[2] + lanes[3];
        runLargest = *std::max_element(bytes, bytes + 16);
#endif
        for (; i < to; ++i) {
            const int d = int{a[i]} - int{b[i]};
            const uint32_t m = static_cast<uint32_t>(d < 0 ? -d : d);
            runSquares += m * m;
            runLargest = std::max(runLargest, m);
        }
        squares += runSquares;
        largest = std::max(largest, runLargest);
    }
    error.maxError = largest;
    error.psnr = squares == 0 || n == 0 ? std::numeric_limits<double>::infinity()
                                        : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) /
                                                            static_cast<double>(squares));
    return error;
}

// One pass over the pixels: the resampler's stretched kernel costs the reduction factor times more,
// which on large textures was most of what a report cost.
Picture Thumbnail(std::span<const uint8_t> pixels, int32_t width, int32_t height, int channels, int32_t maxSide) {
    Picture thumb;
    FitInside(width, height, maxSide, &thumb.width, &thumb.height);
    thumb.rgba.resize(PixelCount(thumb.width, thumb.height) * 4);
    if (thumb.width == width && thumb.height == height && channels == 4) {
        std::copy_n(pixels.begin(), thumb.rgba.size(), thumb.rgba.begin());
        return thumb;
    }
    const std::vector<int32_t> columns = CellStarts(width, thumb.width), rows = CellStarts(height, thumb.height);
    // No band is taller than height / thumb.height rounded up.
    const bool narrow = (height + thumb.height - 1) / thumb.height <= 257;
    if (channels == 4) {
        narrow ? AreaAverage<4, uint16_t>(pixels.data(), width, thumb, columns, rows)
               : AreaAverage<4, uint32_t>(pixels.data(), width, thumb, columns, rows);
    } else {
        narrow ? AreaAverage<3, uint16_t>(pixels.data(), width, thumb, columns, rows)
               : AreaAverage<3, uint32_t>(pixels.data(), width, thumb, columns, rows);
    }
    return thumb;
}

Picture HeatMap(std::span<const uint8_t> expected, std::span<const uint8_t> decoded, int32_t width,
                int32_t height, int32_t maxSide, PixelError* error) {
    Picture heat;
    FitInside(width, height, maxSide, &heat.width, &heat.height);
    const std::vector<int32_t> columns = CellStarts(width, heat.width), rows = CellStarts(height, heat.height);
    std::vector<uint8_t> worst(PixelCount(heat.width, heat.height), 0);
    // As in Thumbnail: down each band's columns first, then across each cell.
    const size_t rowValues = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> down(rowValues);
    uint64_t squares = 0;
    // The squares in runs short enough for 32-bit sums, as in ComparePixels.
    constexpr size_t kRun = 32768;
    for (int32_t hy = 0; hy < heat.height; ++hy) {
        std::fill(down.begin(), down.end(), 0);
        for (int32_t y = rows[static_cast<size_t>(hy)]; y < rows[static_cast<size_t>(hy) + 1]; ++y) {
            const uint8_t* e = expected.data() + static_cast<size_t>(y) * rowValues;
            const uint8_t* d = decoded.data() + static_cast<size_t>(y) * rowValues;
            for (size_t from = 0; from < rowValues; from += kRun) {
                const size_t to = std::min(rowValues, from + kRun);
                uint32_t runSquares = 0;
                size_t i = from;
#if defined(__SSE2__)
                const __m128i zero = _mm_setzero_si128();
                __m128i sums = zero;
                for (; i + 16 <= to; i += 16) {
                    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i));
                    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
                    const __m128i diff = _mm_or_si128(_mm_subs_epu8(x, z), _mm_subs_epu8(z, x));
                    auto* most = reinterpret_cast<__m128i*>(down.data() + i);
                    _mm_storeu_si128(most, _mm_max_epu8(_mm_loadu_si128(most), diff));
                    if (error) {
                        const __m128i low = _mm_unpacklo_epi8(diff, zero), high = _mm_unpackhi_epi8(diff, zero);
                        sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high)));
                    }
                }
                alignas(16) uint32_t lanes[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sums);
                runSquares = lanes[0] + lanes[1] + lanes[2] + lanes[3];
#endif
                for (; i < to; ++i) {
                    const uint8_t difference = static_cast<uint8_t>(std::max(e[i], d[i]) - std::min(e[i], d[i]));
                    down[i] = std::max(down[i], difference);
                    runSquares += uint32_t{difference} * difference;
                }
                squares += runSquares;
            }
        }
        uint8_t* cells = worst.data() + PixelCount(heat.width, hy);
        if (width == 2 * heat.width) {
            for (int32_t hx = 0; hx < heat.width; ++hx) {
                const uint8_t* p = &down[static_cast<size_t>(hx) * 8];
                cells[hx] = std::max({p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]});
            }
            continue;
        }
        for (int32_t hx = 0; hx < heat.width; ++hx) {
            uint8_t most = 0;
            const size_t end = static_cast<size_t>(columns[static_cast<size_t>(hx) + 1]) * 4;
            for (size_t i = static_cast<size_t>(columns[static_cast<size_t>(hx)]) * 4; i < end; ++i) {
                most = std::max(most, down[i]);
            }
            cells[hx] = most;
        }
    }
    if (error) {
        // Every row was in one band, so down's maxima hold the largest difference of all.
        uint8_t largest = 0;
        for (const uint8_t w : worst) largest = std::max(largest, w);
        error->maxError = largest;
        const size_t n = rowValues * static_cast<size_t>(height);
        error->psnr = squares == 0 || n == 0 ? std::numeric_limits<double>::infinity()
                                             : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) /
                                                                 static_cast<double>(squares));
    }
    HeatColours(worst, &heat);
    return heat;
}

void Compose(const std::vector<Placed>& placed, int32_t width, int32_t height, Sheet* sheet) {
    sheet->width = width;
    sheet->height = height;
    // The clear colours tried for an RGB sheet: red 1, green 16 k + 7, blue 255 - green; a bit of
    // taken for each one a picture has.
    bool opaque = true;
    uint32_t taken = 0;
    for (const Placed& place : placed) {
        const Picture* p = place.picture;
        if (!opaque) break;
        // Branch-free first (vector code): the least alpha, and whether any red is 1 at all.
        uint8_t least = 255, redOne = 0;
        for (size_t i = 0; i < p->rgba.size(); i += 4) {
            least &= p->rgba[i + 3];
            redOne |= p->rgba[i] == 1;
        }
        opaque = least == 255;
        for (size_t i = 0; opaque && redOne && i < p->rgba.size(); i += 4) {
            const uint8_t* c = &p->rgba[i];
            if (c[0] == 1 && c[1] % 16 == 7 && c[2] == 255 - c[1]) taken |= 1u << (c[1] / 16);
        }
    }
    opaque = opaque && taken != 0xFFFF;
    sheet->channels = opaque ? 3 : 4;
    if (opaque) {
        const int k = std::countr_one(taken);
        sheet->clear[0] = 1;
        sheet->clear[1] = static_cast<uint8_t>(16 * k + 7);
        sheet->clear[2] = static_cast<uint8_t>(255 - sheet->clear[1]);
    } else {
        std::fill_n(sheet->clear, 3, 0);
    }
    const size_t channels = static_cast<size_t>(sheet->channels);
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    // Every byte is written below, gaps included: no clearing of the reused buffer first.
    sheet->pixels.resize(rowBytes * static_cast<size_t>(height));
    std::vector<const Placed*> byLeft;
    for (const Placed& place : placed) byLeft.push_back(&place);
    std::sort(byLeft.begin(), byLeft.end(), [](const Placed* a, const Placed* b) { return a->x < b->x; });
    // Clear pixels: transparent black, or the clear colour.
    const auto fillClear = [&](uint8_t* out, size_t pixels) {
        if (channels == 4) {
            std::memset(out, 0, pixels * 4);
            return;
        }
        for (size_t i = 0; i < pixels; ++i) std::memcpy(out + i * 3, sheet->clear, 3);
    };
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = sheet->pixels.data() + static_cast<size_t>(y) * rowBytes;
        int32_t x = 0;  // the row is written up to here
        for (const Placed* place : byLeft) {
            const Picture& p = *place->picture;
            if (y < place->y || y >= place->y + p.height) continue;
            fillClear(row + static_cast<size_t>(x) * channels, static_cast<size_t>(place->x - x));
            uint8_t* out = row + static_cast<size_t>(place->x) * channels;
            const uint8_t* in = p.rgba.data() + PixelCount(p.width, y - place->y) * 4;
            if (channels == 4) {
                std::memcpy(out, in, static_cast<size_t>(p.width) * 4);
            } else {
                // Four bytes a pixel, each pixel's alpha overwritten by the next one's red; the
                // last pixel's three alone, so nothing past the picture's place is touched.
                const size_t last = static_cast<size_t>(p.width) - 1;
                for (size_t i = 0; i < last; ++i) std::memcpy(out + i * 3, in + i * 4, 4);
                std::memcpy(out + last * 3, in + last * 4, 3);
            }
            x = place->x + p.width;
        }
        fillClear(row + static_cast<size_t>(x) * channels, static_cast<size_t>(width - x));
    }
}

int32_t PackLevels(const std::vector<const Picture*>& levels, int32_t height, std::vector<Placed>* places) {
    places->clear();
    if (levels.empty()) return 0;
    int32_t widest = 0, row = -kStripGap;
    for (const Picture* p : levels) {
        widest = std::max(widest, p->width);
        row += p->width + kStripGap;
    }
    // The narrowest column tried first; one row, the widest, always fits.
    for (int32_t column = widest;; column = std::min(row, column + kStripGap)) {
        places->clear();
        int32_t x = 0, y = 0, shelf = 0, used = 0;
        bool fits = true;
        for (const Picture* p : levels) {
            if (x > 0 && x + p->width > column) {
                y += shelf + kStripGap;
                x = shelf = 0;
            }
            if (y + p->height > height) {
                fits = false;
                break;
            }
            places->push_back(Placed{p, x, y});
            used = std::max(used, x + p->width);
            x += p->width + kStripGap;
            shelf = std::max(shelf, p->height);
        }
        if (fits || column >= row) return used;
    }
}

void ReleaseIfLarge(std::vector<uint8_t>& buffer) {
    if (buffer.capacity() > kKeptBufferBytes) std::vector<uint8_t>().swap(buffer);
}

void SwapRedBlue(std::span<uint8_t> pixels, int channels) {
    for (size_t i = 0; i + 2 < pixels.size(); i += static_cast<size_t>(channels)) std::swap(pixels[i], pixels[i + 2]);
}

void LevelChecker::TakeSource(const TexImage& source) {
    const int32_t width = source.Width(), height = source.Height();
    int32_t channels = 0;
    if (const uint8_t* pixels = source.PeekPixels(&channels)) {
        source_ = Thumbnail({pixels, PixelCount(width, height) * static_cast<size_t>(channels)}, width, height, channels,
                            kThumbnailSide);
        if (source.RedBlueSwapped()) SwapRedBlue(source_.rgba, 4);
        return;
    }
    // Any other store is converted, in a copy.
    TexImage copy;
    copy.CopyFrom(source);
    const uint8_t* rgba = copy.LockRGBA();
    if (!rgba) return;
    source_ = Thumbnail({rgba, PixelCount(width, height) * 4}, width, height, 4, kThumbnailSide);
    if (copy.RedBlueSwapped()) SwapRedBlue(source_.rgba, 4);
}

void LevelChecker::Check(std::span<const uint8_t> pixels, int channels, bool bgr, int32_t width, int32_t height,
                         std::span<const uint8_t> blocks, int32_t format) {
    LevelReport level{width, height, blocks.size(), 0, 0};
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
    ReleaseIfLarge(rgba);
    report_.levels.push_back(level);
}

void LevelChecker::WriteSheet(const std::string& folder, const std::string& stem, bool textureWritten) {
    // Left to right: the source, the heat map and the chain, each with the part it fills. The chain
    // is level 0 and beside it the smaller levels in a column as narrow as the sheet's height
    // lets them be: in one row, each below its predecessor's height, most of them was clear.
    // The heat map is made with the first level: without it, the chain does not start at level 0.
    const bool chain = textureWritten && !chain_.empty();
    std::vector<Placed> placed;
    int32_t width = 0, height = 0;
    const auto beside = [&](const Picture& picture, SheetPart* part) {
        if (picture.rgba.empty()) return;
        if (width > 0) width += kStripGap;
        placed.push_back(Placed{&picture, width, 0});
        if (part) *part = SheetPart{width, 0, picture.width, picture.height};
        width += picture.width;
        height = std::max(height, picture.height);
    };
    SheetPart source, heat, level0, whole;
    beside(source_, &source);
    if (textureWritten) beside(heat_, &heat);
    if (chain) {
        const int32_t chainLeft = width + (width > 0 ? kStripGap : 0);
        beside(chain_.front(), heat_.rgba.empty() ? nullptr : &level0);
        std::vector<const Picture*> rest;
        for (size_t i = 1; i < chain_.size(); ++i) {
            if (!chain_[i].rgba.empty()) rest.push_back(&chain_[i]);
        }
        for (const Picture& p : chain_) height = std::max(height, p.height);
        std::vector<Placed> column;
        const int32_t columnWidth = PackLevels(rest, height, &column);
        int32_t chainHeight = chain_.front().height;
        for (Placed& place : column) {
            place.x += width + kStripGap;
            chainHeight = std::max(chainHeight, place.y + place.picture->height);
            placed.push_back(place);
        }
        if (!column.empty()) width += kStripGap + columnWidth;
        whole = SheetPart{chainLeft, 0, width - chainLeft, chainHeight};
    }
    if (placed.empty()) return;
    thread_local Sheet sheet;
    Compose(placed, width, height, &sheet);
    // Stored: any compression cost more than the rest of the report.
    const bool written = WritePngFile(folder + "/" + stem + ".png", sheet.pixels, sheet.width, sheet.height,
                                      sheet.channels, PngDeflate::Stored, nullptr, sheet.clear);
    ReleaseIfLarge(sheet.pixels);
    if (!written) return;
    report_.sheet = stem + ".png";
    report_.source = source;
    report_.heat = heat;
    report_.level0 = level0;
    report_.chain = whole;
}
