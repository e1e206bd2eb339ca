// The resampler's loops on each path. Sums are of integers well inside int32 (int64 for the wide
// pass), so a wider path may group and order its multiply-adds as it likes: the madd instructions
// take two taps of one channel at a time, which is why lines come in pair layout and vertical
// weights in pairs of rows.
#include "image/resample_kernels.h"

// GCC 12's AVX-512 headers fill the unused result lanes of some intrinsics from an undefined value,
// which its own flow analysis then reports as uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace resample {
namespace {

// A pair holds the weight of the even tap in its low 16 bits and that of the odd tap in its high
// ones, as FixedTaps packs them. Both halves must come back signed: weights 3 and -2 are packed as
// 0xFFFE0003, from which the int16 cast gives 3 and the arithmetic shift gives -2.
inline int32_t Low(int32_t pair) { return static_cast<int16_t>(pair & 0xFFFF); }
inline int32_t High(int32_t pair) { return pair >> 16; }

// A horizontal sum to the line's fixed point, rounded half up, saturated as the packs do.
inline int16_t LineValue(int32_t sum, int32_t shift) {
    // The shift rounds down, so the half inside the bias makes it round half up for negative sums
    // too. ShiftFor returns at least kLineBits + 1, so the shift is by one bit or more. The clamp
    // has the range of _mm_packs_epi32, so that a value that overshoots comes out the same on each
    // path.
    return static_cast<int16_t>(std::clamp((sum + LineBias(shift)) >> (shift - kLineBits), -32768, 32767));
}

// A sum with `bits` fraction bits to the nearest byte; ringing filters overshoot, so clamp.
inline uint8_t ToByte(int64_t sum, int32_t bits) {
    // With bits at 2, a sum of 6 (1.5) gives (6 + 2) >> 2 = 2 and -6 gives -1. The centre is added
    // after the shift because it counts whole levels. It comes back exactly because Quantised
    // makes a run's weights add up to one: an offset shared by the rows passes through the
    // vertical sum unchanged.
    return static_cast<uint8_t>(std::clamp<int64_t>(((sum + (int64_t{1} << (bits - 1))) >> bits) + kLineCentre, 0, 255));
}

// Pixels from..width - 1 of a source row into pair layout, and the zero pixel after an odd last one.
void LoadPixels(const uint8_t* src, int32_t from, int32_t width, int32_t channels, int16_t* line) {
    // The vector loader has done the pixels before from, so only the source pointer is moved here;
    // the line is indexed by the absolute x below.
    src += static_cast<size_t>(from) * static_cast<size_t>(channels);
    for (int32_t x = from; x < width; ++x, src += channels) {
        // Two neighbouring pixels share eight values, the even one in slots 0, 2, 4, 6 and the odd
        // one in 1, 3, 5, 7. Pixel 5 thus goes to 16 + 1 = 17, 19, 21 and 23.
        int16_t* p = line + 8 * (x / 2) + (x & 1);
        p[0] = src[0], p[2] = src[1], p[4] = src[2];
        // A line has four channels whatever the source has. For RGB the fourth is a zero that is
        // filtered along and dropped when bytes are written; src[3] would be the next pixel's red,
        // or past the end of the row for the last pixel.
        p[6] = channels == 4 ? src[3] : 0;
    }
    // For width 5 the last pixel is in the even slots of the block at 16, and 17, 19, 21 and 23
    // are cleared here. The zeros Resample writes after a line start only at the next block, 24,
    // so they do not cover this half.
    if (width & 1) {
        int16_t* p = line + 8 * (width / 2) + 1;
        p[0] = p[2] = p[4] = p[6] = 0;
    }
}

void LoadLineScalar(const uint8_t* src, int32_t width, int32_t channels, int16_t* line) {
    LoadPixels(src, 0, width, channels, line);
}

// Destination pixel x of one line, as four int16 at out.
inline void LinePixel(const int16_t* line, const AxisTaps& taps, size_t x, int16_t* out) {
    const int32_t* w = taps.weights + static_cast<size_t>(taps.stride) * x;
    // This needs first[x] to be even, which FixedTaps sees to: tap 6 starts at value 24, the
    // beginning of block 3, while an odd tap 5 would give 20, the middle of a block, and pair the
    // weights with the wrong pixels.
    const int16_t* p = line + 4 * static_cast<size_t>(taps.first[x]);
    // Eight sums, one a value of the pair layout, so the compiler can keep them in two registers.
    int32_t s[8] = {};
    for (int32_t q = 0; q < taps.pairs[x]; ++q, p += 8) {
        const int16_t pair[2] = {static_cast<int16_t>(Low(w[q])), static_cast<int16_t>(High(w[q]))};
        for (int k = 0; k < 8; ++k) s[k] += pair[k & 1] * p[k];
    }
    // Even slots gathered the even taps and odd slots the odd ones, so a channel's total is two
    // neighbours: green is s[2] + s[3]. They are added before rounding, so only one rounding is
    // made per value.
    for (int c = 0; c < 4; ++c) out[c] = LineValue(s[2 * c] + s[2 * c + 1], taps.shift);
}

// Lines do not depend on one another, so this gives the same values however the caller batches
// them. An output row takes four int16 a destination pixel, also for RGB.
void FilterLinesScalar(const int16_t* const* lines, int32_t lineCount, const AxisTaps& taps, int16_t* const* outs) {
    for (int32_t l = 0; l < lineCount; ++l) {
        for (size_t x = 0; x < taps.size; ++x) LinePixel(lines[l], taps, x, outs[l] + 4 * x);
    }
}

// Destination pixel x of a vertical pass, `channels` bytes at out.
inline void ColumnPixel(const int16_t* const* rows, const int32_t* weights, int32_t pairs, int32_t shift, size_t x,
                        int32_t channels, uint8_t* out) {
    // The vector column loops also finish a row with this, so its rounding and clamping have to
    // agree with theirs, or the last pixels of a row would differ from the rest.
    for (int32_t c = 0; c < channels; ++c) {
        // Rows in the ring have four values a pixel whatever channels is, so the read index steps
        // by 4 while the output is packed by channels.
        const size_t e = 4 * x + static_cast<size_t>(c);
        int32_t s = 0;
        // Both row pointers of a pair are read even if the run has an odd count. With three taps
        // there are two pairs and rows[3] has weight zero, but it must still point at a readable
        // row; Resample points it at the run's first. The int32 sum holds because ShiftFor bounds
        // the weights' magnitudes.
        for (int32_t q = 0; q < pairs; ++q) s += Low(weights[q]) * rows[2 * q][e] + High(weights[q]) * rows[2 * q + 1][e];
        out[c] = ToByte(s, shift + kLineBits);
    }
}

// A block of elements at a time, so that each row is read in order.
void FilterColumnsScalar(const int16_t* const* rows, const int32_t* weights, int32_t pairs, int32_t shift,
                         size_t width, int32_t channels, uint8_t* out) {
    constexpr size_t kBlock = 64;  // elements: sixteen pixels
    const size_t n = 4 * width;
    for (size_t e0 = 0; e0 < n; e0 += kBlock) {
        // The last block may be short: 20 pixels are 80 elements, done as 0 to 63 and 64 to 79. A
        // block starts on a multiple of 64, so it does not split a pixel.
        const size_t end = std::min(n, e0 + kBlock);
        int32_t s[kBlock] = {};
        for (int32_t q = 0; q < pairs; ++q) {
            const auto w0 = static_cast<int16_t>(Low(weights[q])), w1 = static_cast<int16_t>(High(weights[q]));
            const int16_t* r0 = rows[2 * q];
            const int16_t* r1 = rows[2 * q + 1];
            for (size_t e = e0; e < end; ++e) s[e - e0] += w0 * r0[e] + w1 * r1[e];
        }
        for (size_t e = e0; e < end; ++e) {
            // For RGB the fourth element of a pixel has a sum but no place in the output. Element
            // 6 (pixel 1, blue) goes to byte 1 * 3 + 2 = 5, and element 7 is skipped.
            if (static_cast<int32_t>(e % 4) < channels) {
                out[e / 4 * static_cast<size_t>(channels) + e % 4] = ToByte(s[e - e0], shift + kLineBits);
            }
        }
    }
}

// Written once; each path's copy is compiled for its own instructions (GCC vectorises the loops).
[[gnu::always_inline]] inline void ColumnsWide(const int16_t* const* rows, const int32_t* weights, int32_t count,
                                               size_t width, int32_t channels, int64_t* sums, uint8_t* out) {
    const size_t n = 4 * width;
    // The sums are the thread's scratch, reused for the next destination row, so they still hold
    // the previous totals and have to be cleared first. The caller provides 4 * width of them.
    std::fill(sums, sums + n, int64_t{0});
    // Here a weight is a whole int32 for a single row, not a pair, so just count row pointers are
    // read; Resample sets no padding ones for this pass.
    for (int32_t k = 0; k < count; ++k) {
        const int16_t* row = rows[k];
        const int64_t w = weights[k];
        // The int64 weight widens the product before it is added, since an int16 value times a
        // weight of kWideBits fraction bits may not fit int32.
        for (size_t e = 0; e < n; ++e) sums[e] += row[e] * w;
    }
    for (size_t x = 0; x < width; ++x, out += channels) {
        // The fraction bits of the weights and those already in the line values add up in the
        // product, so both are shifted out together, once, at the end.
        for (int32_t c = 0; c < channels; ++c) out[c] = ToByte(sums[4 * x + static_cast<size_t>(c)], kWideBits + kLineBits);
    }
}

void FilterColumnsWideScalar(const int16_t* const* rows, const int32_t* weights, int32_t count, size_t width,
                             int32_t channels, int64_t* sums, uint8_t* out) {
    ColumnsWide(rows, weights, count, width, channels, sums, out);
}

// These let single functions use instructions that the rest of the file is not compiled for. Such
// a function must run only on a processor that has them; ResamplePixelsOnPath asks
// SimdPathAvailable before it fetches a table. The 16-bit multiply-adds and packs on 512-bit
// registers are what need avx512bw.
#define TK_SSE41 __attribute__((target("sse4.1")))
#define TK_AVX2 __attribute__((target("avx2")))
#define TK_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))

// Byte shuffles: four source pixels (RGBA, or RGB with a zero alpha) to two pairs, each pair's
// eight bytes R R G G B B A A; and four 4-byte pixels to 3-byte ones.
#define TK_RGBA_TO_PAIRS _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15)
// An index of -1 writes a zero byte, which gives the alpha slots the same zeros as LoadPixels.
// Only the first 12 of the 16 loaded bytes are used.
#define TK_RGB_TO_PAIRS _mm_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 6, 9, 7, 10, 8, 11, -1, -1)
// The twelve colour bytes move to the front of a 128-bit lane and four zeros follow. Byte shuffles
// stay within lanes, so wider registers end up with a gap after each 12 bytes.
#define TK_RGBX_TO_RGB _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)

// Four pixels a step while sixteen bytes are there to be read; the SIMD paths share it.
TK_SSE41 void LoadLineSse41(const uint8_t* src, int32_t width, int32_t channels, int16_t* line) {
    const __m128i order = channels == 4 ? TK_RGBA_TO_PAIRS : TK_RGB_TO_PAIRS;
    int32_t x = 0;
    // The second test matters for RGB, where four pixels are 12 bytes but the load reads 16. A row
    // of 5 pixels has 15 bytes and goes wholly to LoadPixels; one of 6 has 18, so one step is
    // taken and two pixels are left.
    for (; x + 4 <= width && (width - x) * channels >= 16; x += 4) {
        const __m128i v = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + static_cast<size_t>(x) * static_cast<size_t>(channels))), order);
        // x is a multiple of 4 here, so 4 * x is the start of a block: x = 4 writes the blocks at
        // 16 and 24. Zero extension keeps bytes above 127 positive.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 4 * x), _mm_cvtepu8_epi16(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 4 * x + 8), _mm_cvtepu8_epi16(_mm_srli_si128(v, 8)));
    }
    // This is called even when no pixel is left, as it also writes the zero half after an odd
    // width.
    LoadPixels(src, x, width, channels, line);
}

// Four sums (one destination pixel) to the line's fixed point, stored as four int16.
TK_SSE41 inline void StoreLinePixelSse41(__m128i s, __m128i half, __m128i down, int16_t* out) {
    // The value passed as half is LineBias, the same as LineValue adds, not just a rounding half.
    // The pack then saturates as LineValue's clamp does, and only its low eight bytes are stored,
    // so the last pixel of a row does not write past it.
    const __m128i v = _mm_sra_epi32(_mm_add_epi32(s, half), down);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(v, v));
}

// The number of lines is fixed at compile time so that the loops over them can be unrolled, and a
// pair of weights is loaded once for all of them.
template <int Lines>
TK_SSE41 void FilterSomeLinesSse41(const int16_t* const* lines, const AxisTaps& taps, int16_t* const* outs) {
    const __m128i half = _mm_set1_epi32(LineBias(taps.shift));
    const __m128i down = _mm_cvtsi32_si128(taps.shift - kLineBits);
    for (size_t x = 0; x < taps.size; ++x) {
        const int32_t* w = taps.weights + static_cast<size_t>(taps.stride) * x;
        const size_t f = 4 * static_cast<size_t>(taps.first[x]);
        __m128i s[Lines];
        for (int l = 0; l < Lines; ++l) s[l] = _mm_setzero_si128();
        for (int32_t q = 0; q < taps.pairs[x]; ++q) {
            const __m128i wq = _mm_set1_epi32(w[q]);
            for (int l = 0; l < Lines; ++l) {
                const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[l] + f + 8 * static_cast<size_t>(q)));
                // The multiply-add joins the two taps of a channel: reds 10 and 20 with weights 3
                // and -2 give 30 - 40 = -10 in the first lane. Four lanes thus hold the running
                // sums of R, G, B and A.
                s[l] = _mm_add_epi32(s[l], _mm_madd_epi16(p, wq));
            }
        }
        for (int l = 0; l < Lines; ++l) StoreLinePixelSse41(s[l], half, down, outs[l] + 4 * x);
    }
}

TK_SSE41 void FilterLinesSse41(const int16_t* const* lines, int32_t lineCount, const AxisTaps& taps, int16_t* const* outs) {
    int32_t l = 0;
    // A batch is split into fours, then a two, then a one: three lines run as two and one.
    // Resample passes at most kLineBatch lines, but larger counts work too.
    for (; l + 4 <= lineCount; l += 4) FilterSomeLinesSse41<4>(lines + l, taps, outs + l);
    for (; l + 2 <= lineCount; l += 2) FilterSomeLinesSse41<2>(lines + l, taps, outs + l);
    if (l < lineCount) FilterSomeLinesSse41<1>(lines + l, taps, outs + l);
}

// Eight int16 results (elements e .. e + 7 of a row, two pixels) as bytes at out.
TK_SSE41 inline void StoreTwoPixelsSse41(__m128i words, int32_t channels, uint8_t* out) {
    // The add saturates, so a value near 32767 stays there instead of wrapping to a negative that
    // would turn black. The unsigned pack then clamps to 0 to 255, which gives the same byte as
    // ToByte.
    words = _mm_adds_epi16(words, _mm_set1_epi16(kLineCentre));
    __m128i bytes = _mm_packus_epi16(words, words);
    if (channels == 3) bytes = _mm_shuffle_epi8(bytes, TK_RGBX_TO_RGB);
    uint8_t buffer[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buffer), bytes);
    // Exactly 6 or 8 bytes are copied out of the buffer; storing the register directly would run
    // past the end of the output at the last pixels.
    std::memcpy(out, buffer, static_cast<size_t>(2 * channels));
}

TK_SSE41 void FilterColumnsSse41(const int16_t* const* rows, const int32_t* weights, int32_t pairs, int32_t shift,
                                 size_t width, int32_t channels, uint8_t* out) {
    const __m128i half = _mm_set1_epi32(1 << (shift + kLineBits - 1));
    const __m128i down = _mm_cvtsi32_si128(shift + kLineBits);
    const size_t n = 4 * width;
    size_t e = 0;
    for (; e + 16 <= n; e += 16) {
        __m128i s[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        for (int32_t q = 0; q < pairs; ++q) {
            const __m128i wq = _mm_set1_epi32(weights[q]);
            for (int h = 0; h < 2; ++h) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * q] + e + 8 * h));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2 * q + 1] + e + 8 * h));
                // Interleaving puts the same element of both rows side by side, so a multiply-add
                // gives a * low weight + b * high weight. The low unpack covers the first pixel of
                // the eight values and the high one the second, and the later pack of the two
                // restores their order.
                s[2 * h] = _mm_add_epi32(s[2 * h], _mm_madd_epi16(_mm_unpacklo_epi16(a, b), wq));
                s[2 * h + 1] = _mm_add_epi32(s[2 * h + 1], _mm_madd_epi16(_mm_unpackhi_epi16(a, b), wq));
            }
        }
        for (int h = 0; h < 2; ++h) {
            const __m128i lo = _mm_sra_epi32(_mm_add_epi32(s[2 * h], half), down);
            const __m128i hi = _mm_sra_epi32(_mm_add_epi32(s[2 * h + 1], half), down);
            StoreTwoPixelsSse41(_mm_packs_epi32(lo, hi), channels, out + (e / 4 + 2 * h) * static_cast<size_t>(channels));
        }
    }
    // Up to three pixels are left when the width is no multiple of 4.
    for (size_t x = e / 4; x < width; ++x) ColumnPixel(rows, weights, pairs, shift, x, channels, out + x * static_cast<size_t>(channels));
}

TK_SSE41 void FilterColumnsWideSse41(const int16_t* const* rows, const int32_t* weights, int32_t count, size_t width,
                                     int32_t channels, int64_t* sums, uint8_t* out) {
    ColumnsWide(rows, weights, count, width, channels, sums, out);
}

// Pairs q and q + 1 of weights w, each in the four lanes of its half.
TK_AVX2 inline __m256i WeightPairsAvx2(const int32_t* w) {
    // Only eight bytes, two pairs, are loaded. The cast leaves the upper half undefined, which
    // does no harm as the permutation picks lanes 0 and 1 only.
    return _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w))),
                                       _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
}

// Lines lines through the taps, two destination pixels a step, each over the pairs of the longer
// (the other's extra weights are zeros).
template <int Lines>
TK_AVX2 void FilterSomeLinesAvx2(const int16_t* const* lines, const AxisTaps& taps, int16_t* const* outs) {
    const __m256i half = _mm256_set1_epi32(LineBias(taps.shift));
    const __m128i down = _mm_cvtsi32_si128(taps.shift - kLineBits);
    const size_t stride = static_cast<size_t>(taps.stride);
    size_t x = 0;
    for (; x + 2 <= taps.size; x += 2) {
        const int32_t* w[2] = {taps.weights + stride * x, taps.weights + stride * (x + 1)};
        const size_t f[2] = {4 * static_cast<size_t>(taps.first[x]), 4 * static_cast<size_t>(taps.first[x + 1])};
        const int32_t pairs = std::max(taps.pairs[x], taps.pairs[x + 1]);
        __m256i s[Lines][2];
        for (int l = 0; l < Lines; ++l) s[l][0] = s[l][1] = _mm256_setzero_si256();
        // Steps of two pairs read one too many when pairs is odd. With three, pair 3 is read as
        // well: its weight is one of the zeros FixedTaps pads with, and its pixels are within the
        // zeros Resample keeps after the line. The stride therefore has to cover the rounded-up
        // count.
        for (int32_t q = 0; q < pairs; q += 2) {
            for (int o = 0; o < 2; ++o) {
                const __m256i wq = WeightPairsAvx2(w[o] + q);
                for (int l = 0; l < Lines; ++l) {
                    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[l] + f[o] + 8 * static_cast<size_t>(q)));
                    s[l][o] = _mm256_add_epi32(s[l][o], _mm256_madd_epi16(p, wq));
                }
            }
        }
        for (int l = 0; l < Lines; ++l) {
            // Lanes regrouped so that one add gives both pixels' sums, pixel x in the low half.
            const __m256i sum = _mm256_add_epi32(_mm256_permute2x128_si256(s[l][0], s[l][1], 0x20),
                                                 _mm256_permute2x128_si256(s[l][0], s[l][1], 0x31));
            const __m256i v = _mm256_sra_epi32(_mm256_add_epi32(sum, half), down);
            // The two halves are packed as 128-bit registers, which keeps pixel x before x + 1; a
            // 256-bit pack works within lanes and would repeat each pixel instead.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(outs[l] + 4 * x),
                             _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
        }
    }
    // An odd number of destination pixels leaves one, whose two half sums are added directly.
    for (; x < taps.size; ++x) {
        const int32_t* w = taps.weights + stride * x;
        const size_t f = 4 * static_cast<size_t>(taps.first[x]);
        for (int l = 0; l < Lines; ++l) {
            __m256i s = _mm256_setzero_si256();
            for (int32_t q = 0; q < taps.pairs[x]; q += 2) {
                const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lines[l] + f + 8 * static_cast<size_t>(q)));
                s = _mm256_add_epi32(s, _mm256_madd_epi16(p, WeightPairsAvx2(w + q)));
            }
            const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
            const __m128i v = _mm_sra_epi32(_mm_add_epi32(sum, _mm256_castsi256_si128(half)), down);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(outs[l] + 4 * x), _mm_packs_epi32(v, v));
        }
    }
}

TK_AVX2 void FilterLinesAvx2(const int16_t* const* lines, int32_t lineCount, const AxisTaps& taps, int16_t* const* outs) {
    int32_t l = 0;
    for (; l + 4 <= lineCount; l += 4) FilterSomeLinesAvx2<4>(lines + l, taps, outs + l);
    for (; l + 2 <= lineCount; l += 2) FilterSomeLinesAvx2<2>(lines + l, taps, outs + l);
    if (l < lineCount) FilterSomeLinesAvx2<1>(lines + l, taps, outs + l);
}

TK_AVX2 void FilterColumnsAvx2(const int16_t* const* rows, const int32_t* weights, int32_t pairs, int32_t shift,
                               size_t width, int32_t channels, uint8_t* out) {
    const __m256i half = _mm256_set1_epi32(1 << (shift + kLineBits - 1));
    const __m128i down = _mm_cvtsi32_si128(shift + kLineBits);
    const size_t n = 4 * width;
    size_t e = 0;
    for (; e + 32 <= n; e += 32) {
        __m256i s[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
        for (int32_t q = 0; q < pairs; ++q) {
            const __m256i wq = _mm256_set1_epi32(weights[q]);
            for (int h = 0; h < 2; ++h) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * q] + e + 16 * h));
                const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * q + 1] + e + 16 * h));
                // Unpacks work within 128-bit lanes, so s[0] holds pixels 0 and 2 of the step,
                // s[1] pixels 1 and 3, s[2] 4 and 6, and s[3] 5 and 7.
                s[2 * h] = _mm256_add_epi32(s[2 * h], _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wq));
                s[2 * h + 1] = _mm256_add_epi32(s[2 * h + 1], _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wq));
            }
        }
        __m256i words[2];
        for (int h = 0; h < 2; ++h) {
            // The packs undo the unpacks' interleave within each 128-bit lane.
            const __m256i lo = _mm256_sra_epi32(_mm256_add_epi32(s[2 * h], half), down);
            const __m256i hi = _mm256_sra_epi32(_mm256_add_epi32(s[2 * h + 1], half), down);
            words[h] = _mm256_adds_epi16(_mm256_packs_epi32(lo, hi), _mm256_set1_epi16(kLineCentre));
        }
        // Bytes of elements e .. e + 31 (eight pixels) in order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words[0], words[1]), 0xD8);
        uint8_t* at = out + e / 4 * static_cast<size_t>(channels);
        if (channels == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes);
        } else {
            const __m256i rgb = _mm256_shuffle_epi8(bytes, _mm256_broadcastsi128_si256(TK_RGBX_TO_RGB));
            uint8_t buffer[32];
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(buffer), rgb);
            // Each lane has 12 colour bytes and a gap of four, so two copies close the gap and
            // write just the 24 bytes of eight RGB pixels.
            std::memcpy(at, buffer, 12);
            std::memcpy(at + 12, buffer + 16, 12);
        }
    }
    for (size_t x = e / 4; x < width; ++x) ColumnPixel(rows, weights, pairs, shift, x, channels, out + x * static_cast<size_t>(channels));
}

TK_AVX2 void FilterColumnsWideAvx2(const int16_t* const* rows, const int32_t* weights, int32_t count, size_t width,
                                   int32_t channels, int64_t* sums, uint8_t* out) {
    ColumnsWide(rows, weights, count, width, channels, sums, out);
}

// Pairs q .. q + 3 of weights w, each in the four lanes of its quarter.
TK_AVX512 inline __m512i WeightPairsAvx512(const int32_t* w) {
    // Four pairs, 16 bytes, are read at a time, so the stride must leave room for a run's pairs
    // rounded up to a multiple of 4. The lanes the cast leaves undefined are not selected.
    return _mm512_permutexvar_epi32(_mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                                    _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w))));
}

// Lines lines through the taps, four destination pixels a step, each over the pairs of the
// longest of them (zero weights past its own).
template <int Lines>
TK_AVX512 void FilterSomeLinesAvx512(const int16_t* const* lines, const AxisTaps& taps, int16_t* const* outs) {
    const __m512i half = _mm512_set1_epi32(LineBias(taps.shift));
    const __m128i down = _mm_cvtsi32_si128(taps.shift - kLineBits);
    const size_t stride = static_cast<size_t>(taps.stride);
    size_t x = 0;
    for (; x + 4 <= taps.size; x += 4) {
        const int32_t* w = taps.weights + stride * x;
        size_t f[4];
        int32_t pairs = 0;
        for (int o = 0; o < 4; ++o) {
            f[o] = 4 * static_cast<size_t>(taps.first[x + static_cast<size_t>(o)]);
            pairs = std::max(pairs, taps.pairs[x + static_cast<size_t>(o)]);
        }
        __m512i s[Lines][4];
        for (int l = 0; l < Lines; ++l) {
            for (int o = 0; o < 4; ++o) s[l][o] = _mm512_setzero_si512();
        }
        for (int32_t q = 0; q < pairs; q += 4) {
            for (int o = 0; o < 4; ++o) {
                // Weights of neighbouring destination pixels are one stride apart, so pixel x + o
                // starts at stride * o. Loaded here, they serve all the lines of the inner loop.
                const __m512i wq = WeightPairsAvx512(w + stride * static_cast<size_t>(o) + q);
                for (int l = 0; l < Lines; ++l) {
                    const __m512i p = _mm512_loadu_si512(lines[l] + f[o] + 8 * static_cast<size_t>(q));
                    s[l][o] = _mm512_add_epi32(s[l][o], _mm512_madd_epi16(p, wq));
                }
            }
        }
        for (int l = 0; l < Lines; ++l) {
            // Lanes regrouped twice: each pixel's quarters added, pixel x + o in quarter o.
            const __m512i a = _mm512_add_epi32(_mm512_shuffle_i32x4(s[l][0], s[l][1], 0x88),
                                               _mm512_shuffle_i32x4(s[l][0], s[l][1], 0xDD));
            const __m512i b = _mm512_add_epi32(_mm512_shuffle_i32x4(s[l][2], s[l][3], 0x88),
                                               _mm512_shuffle_i32x4(s[l][2], s[l][3], 0xDD));
            // 0x88 takes quarters 0 and 2 of both inputs and 0xDD quarters 1 and 3. The first
            // round leaves a pixel's sum in two parts, next to each other: a holds two of pixel x,
            // then two of x + 1, and b those of x + 2 and x + 3. This round adds the parts.
            const __m512i sum = _mm512_add_epi32(_mm512_shuffle_i32x4(a, b, 0x88), _mm512_shuffle_i32x4(a, b, 0xDD));
            const __m512i v = _mm512_sra_epi32(_mm512_add_epi32(sum, half), down);
            // This conversion saturates like the packs but keeps the order across the whole
            // register, so no permutation is needed.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(outs[l] + 4 * x), _mm512_cvtsepi32_epi16(v));
        }
    }
    for (; x < taps.size; ++x) {
        const int32_t* w = taps.weights + stride * x;
        const size_t f = 4 * static_cast<size_t>(taps.first[x]);
        for (int l = 0; l < Lines; ++l) {
            __m512i s = _mm512_setzero_si512();
            for (int32_t q = 0; q < taps.pairs[x]; q += 4) {
                const __m512i p = _mm512_loadu_si512(lines[l] + f + 8 * static_cast<size_t>(q));
                s = _mm512_add_epi32(s, _mm512_madd_epi16(p, WeightPairsAvx512(w + q)));
            }
            // For the one to three pixels left, the four quarters of the register are partial sums
            // of the same R, G, B and A and are added up.
            const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm512_castsi512_si128(s), _mm512_extracti32x4_epi32(s, 1)),
                                              _mm_add_epi32(_mm512_extracti32x4_epi32(s, 2), _mm512_extracti32x4_epi32(s, 3)));
            const __m128i v = _mm_sra_epi32(_mm_add_epi32(sum, _mm512_castsi512_si128(half)), down);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(outs[l] + 4 * x), _mm_packs_epi32(v, v));
        }
    }
}

TK_AVX512 void FilterLinesAvx512(const int16_t* const* lines, int32_t lineCount, const AxisTaps& taps, int16_t* const* outs) {
    int32_t l = 0;
    for (; l + 4 <= lineCount; l += 4) FilterSomeLinesAvx512<4>(lines + l, taps, outs + l);
    for (; l + 2 <= lineCount; l += 2) FilterSomeLinesAvx512<2>(lines + l, taps, outs + l);
    if (l < lineCount) FilterSomeLinesAvx512<1>(lines + l, taps, outs + l);
}

TK_AVX512 void FilterColumnsAvx512(const int16_t* const* rows, const int32_t* weights, int32_t pairs, int32_t shift,
                                   size_t width, int32_t channels, uint8_t* out) {
    const __m512i half = _mm512_set1_epi32(1 << (shift + kLineBits - 1));
    const __m128i down = _mm_cvtsi32_si128(shift + kLineBits);
    const size_t n = 4 * width;
    size_t e = 0;
    for (; e + 64 <= n; e += 64) {
        __m512i s[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
        for (int32_t q = 0; q < pairs; ++q) {
            const __m512i wq = _mm512_set1_epi32(weights[q]);
            for (int h = 0; h < 2; ++h) {
                const __m512i a = _mm512_loadu_si512(rows[2 * q] + e + 32 * h);
                const __m512i b = _mm512_loadu_si512(rows[2 * q + 1] + e + 32 * h);
                // In this step s[0] holds pixels 0, 2, 4 and 6 and s[1] pixels 1, 3, 5 and 7; s[2]
                // and s[3] hold the same of pixels 8 to 15. Packing the two of a half puts its
                // eight pixels back in order.
                s[2 * h] = _mm512_add_epi32(s[2 * h], _mm512_madd_epi16(_mm512_unpacklo_epi16(a, b), wq));
                s[2 * h + 1] = _mm512_add_epi32(s[2 * h + 1], _mm512_madd_epi16(_mm512_unpackhi_epi16(a, b), wq));
            }
        }
        for (int h = 0; h < 2; ++h) {
            const __m512i lo = _mm512_sra_epi32(_mm512_add_epi32(s[2 * h], half), down);
            const __m512i hi = _mm512_sra_epi32(_mm512_add_epi32(s[2 * h + 1], half), down);
            // Elements e + 32h .. e + 32h + 31 in order, the centre back; negatives to zero, then
            // saturated to bytes.
            const __m512i words = _mm512_max_epi16(_mm512_adds_epi16(_mm512_packs_epi32(lo, hi), _mm512_set1_epi16(kLineCentre)),
                                                   _mm512_setzero_si512());
            // The narrowing reads its input as unsigned, so without the maximum above a -1 would
            // count as 65535 and become 255 instead of 0.
            const __m256i bytes = _mm512_cvtusepi16_epi8(words);
            // The element index becomes a pixel, then a byte offset: e = 64 and h = 1 give pixel
            // 24, byte 72 for RGB.
            uint8_t* at = out + (e + 32 * static_cast<size_t>(h)) / 4 * static_cast<size_t>(channels);
            if (channels == 4) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), bytes);
            } else {
                const __m256i rgb = _mm256_shuffle_epi8(bytes, _mm256_broadcastsi128_si256(TK_RGBX_TO_RGB));
                uint8_t buffer[32];
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(buffer), rgb);
                std::memcpy(at, buffer, 12);
                std::memcpy(at + 12, buffer + 16, 12);
            }
        }
    }
    // As many as 15 pixels are left to the scalar code, so images narrower than 16 pixels are done
    // wholly there.
    for (size_t x = e / 4; x < width; ++x) ColumnPixel(rows, weights, pairs, shift, x, channels, out + x * static_cast<size_t>(channels));
}

TK_AVX512 void FilterColumnsWideAvx512(const int16_t* const* rows, const int32_t* weights, int32_t count, size_t width,
                                       int32_t channels, int64_t* sums, uint8_t* out) {
    ColumnsWide(rows, weights, count, width, channels, sums, out);
}

constexpr Kernels kScalar = {&LoadLineScalar, &FilterLinesScalar, &FilterColumnsScalar, &FilterColumnsWideScalar};
constexpr Kernels kSse41 = {&LoadLineSse41, &FilterLinesSse41, &FilterColumnsSse41, &FilterColumnsWideSse41};
// The wider paths take the SSE4.1 loader, which processors with AVX2 or AVX-512 can run as well.
// The line layout is the same on all paths, so loaders and filters can be combined freely.
constexpr Kernels kAvx2 = {&LoadLineSse41, &FilterLinesAvx2, &FilterColumnsAvx2, &FilterColumnsWideAvx2};
constexpr Kernels kAvx512 = {&LoadLineSse41, &FilterLinesAvx512, &FilterColumnsAvx512, &FilterColumnsWideAvx512};

}  // namespace

// The processor is not checked here; the caller must have done so. The tables are constants that
// live as long as the program, so the reference may be kept, and a value outside the cases gets
// the scalar loops.
const Kernels& KernelsFor(dxt::SimdPath path) {
    switch (path) {
        case dxt::SimdPath::kAvx512:
            return kAvx512;
        case dxt::SimdPath::kAvx2:
            return kAvx2;
        case dxt::SimdPath::kSse41:
            return kSse41;
        case dxt::SimdPath::kScalar:
            break;
    }
    return kScalar;
}

}  // namespace resample
