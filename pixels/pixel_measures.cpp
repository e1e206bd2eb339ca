#include "pixels/pixel_measures.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

size_t PixelCount(int32_t width, int32_t height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

// std::has_single_bit without a popcount instruction is a library call: once per cell, it showed.
constexpr bool IsPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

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

}  // namespace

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

void SwapRedBlue(std::span<uint8_t> pixels, int channels) {
    for (size_t i = 0; i + 2 < pixels.size(); i += static_cast<size_t>(channels)) std::swap(pixels[i], pixels[i + 2]);
}
