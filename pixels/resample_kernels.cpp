// The resampler's loops on each path. A wider path holds more taps (horizontal pass) or more pixels
// (vertical pass) in one register, never a different order of the sums: the AVX2 horizontal pass
// keeps partial sums 0 and 1 in one register and 2 and 3 in another, the AVX-512 one all four.
#include "pixels/resample_kernels.h"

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

// Rounded to the nearest byte; ringing filters overshoot, so clamp first.
inline uint8_t ToByte(float v) {
    // Clamping comes before the 0.5 is added, so truncation can't reach 256: 255 becomes 255.5 and
    // then 255, 99.6 becomes 100.1 and then 100, and -3.2 becomes 0. The SIMD stores clamp, add
    // and truncate in this same order.
    v = v < 0.0f ? 0.0f : v;
    v = v > 255.0f ? 255.0f : v;
    return static_cast<uint8_t>(static_cast<int32_t>(v + 0.5f));
}

// A float line has four values per pixel whatever the channel count, so the filter loops can work
// in fixed groups of four. With 3 channels the fourth value is set to 0 rather than left unset,
// because the horizontal pass sums it too.
void LoadLineScalar(const uint8_t* src, int32_t width, int32_t channels, float* line) {
    for (int32_t x = 0; x < width; ++x, src += channels, line += 4) {
        line[0] = src[0], line[1] = src[1], line[2] = src[2];
        line[3] = channels == 4 ? src[3] : 0.0f;
    }
}

// Horizontal pass: each output pixel is a weighted sum of consecutive pixels of its line. Tap k
// goes to partial sum k modulo kPartialSums, so taps 0, 4, 8 share s[0]. The wider paths split the
// taps in the same way, because float addition depends on its order. Outputs must not overlap the
// lines, as later pixels still read values near those already written.
void FilterLinesScalar(const float* const* lines, int32_t lineCount, const AxisTaps& taps, float* const* outs) {
    for (int32_t l = 0; l < lineCount; ++l) {
        float* out = outs[l];
        for (size_t x = 0; x < taps.size; ++x, out += 4) {
            const float* w = taps.weights + static_cast<size_t>(taps.stride) * x;
            const float* p = lines[l] + 4 * static_cast<size_t>(taps.first[x]);
            // The loop takes whole groups of kPartialSums taps, so both the weights and the line
            // must be readable to the end of the last group. Weights past the real count have to
            // be zero to leave the sums unchanged.
            const int32_t count = Padded(taps.count[x]);
            float s[kPartialSums][4] = {};
            for (int32_t k = 0; k < count; k += kPartialSums) {
                for (int32_t m = 0; m < kPartialSums; ++m) {
                    for (int c = 0; c < 4; ++c) s[m][c] += w[k + m] * p[4 * (k + m) + c];
                }
            }
            // The order of these three additions is part of the result: every path adds 0 + 1 and
            // 2 + 3 first, then the two halves. A plain running sum could round differently and
            // change a byte.
            for (int c = 0; c < 4; ++c) out[c] = (s[0][c] + s[1][c]) + (s[2][c] + s[3][c]);
        }
    }
}

// Vertical pass: rows[k] is the float line that weights[k] applies to, and width counts pixels.
// Unlike the horizontal pass it uses count as given, so count must be a multiple of kPartialSums,
// with a readable row behind every pointer up to it, including those whose weight is zero.
void FilterColumnsScalar(const float* const* rows, const float* weights, int32_t count, size_t width,
                         int32_t channels, uint8_t* out) {
    for (size_t x = 0; x < width; ++x, out += channels) {
        float s[kPartialSums][4] = {};
        for (int32_t k = 0; k < count; k += kPartialSums) {
            for (int32_t m = 0; m < kPartialSums; ++m) {
                const float w = weights[k + m];
                for (int c = 0; c < 4; ++c) s[m][c] += w * rows[k + m][4 * x + c];
            }
        }
        // Just the real channels are written, so 3-channel output is packed without gaps and the
        // fourth sum is dropped.
        for (int c = 0; c < channels; ++c) out[c] = ToByte((s[0][c] + s[1][c]) + (s[2][c] + s[3][c]));
    }
}

// The attributes let one source file hold code for several instruction sets without raising the
// requirements of the whole build. A function marked this way may run only on a CPU that has the
// named features, so the choice has to be made before the call, through KernelsFor.
#define TK_SSE41 __attribute__((target("sse4.1")))
#define TK_AVX2 __attribute__((target("avx2")))
#define TK_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2")))

// 128-bit pieces, used by every SIMD path for one pixel at a time.
#define TK_PIXEL_HELPERS(TARGET, SUFFIX)                                                              \
    TARGET inline __m128 LoadPixel##SUFFIX(const uint8_t* src, int32_t channels) {                   \
        int32_t bytes = 0;                                                                            \
        std::memcpy(&bytes, src, static_cast<size_t>(channels));                                      \
        return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));                          \
    }                                                                                                 \
    TARGET inline void StorePixel##SUFFIX(__m128 v, int32_t channels, uint8_t* out) {                 \
        v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));                         \
        const __m128i i = _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));                         \
        const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(i, i), i));         \
        std::memcpy(out, &bytes, static_cast<size_t>(channels));                                      \
    }                                                                                                 \
    TARGET inline __m128 ColumnPixel##SUFFIX(const float* const* rows, const float* weights,          \
                                             int32_t count, size_t x) {                               \
        __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;                                       \
        for (int32_t k = 0; k < count; k += kPartialSums) {                                           \
            s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_set1_ps(weights[k]), _mm_loadu_ps(rows[k] + 4 * x)));  \
            s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_set1_ps(weights[k + 1]), _mm_loadu_ps(rows[k + 1] + 4 * x))); \
            s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_set1_ps(weights[k + 2]), _mm_loadu_ps(rows[k + 2] + 4 * x))); \
            s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_set1_ps(weights[k + 3]), _mm_loadu_ps(rows[k + 3] + 4 * x))); \
        }                                                                                             \
        return _mm_add_ps(_mm_add_ps(s0, s1), _mm_add_ps(s2, s3));                                    \
    }

// One copy of the helpers for each target, so that each path calls helpers built for its own
// instruction set. They copy exactly `channels` bytes in and out, which keeps the last pixel of a
// row from touching memory past its end; on loading, the zeroed int makes the fourth value 0 for 3
// channels. ColumnPixel keeps the four partial sums and the final order of FilterColumnsScalar.
TK_PIXEL_HELPERS(TK_SSE41, Sse41)
TK_PIXEL_HELPERS(TK_AVX2, Avx2)
TK_PIXEL_HELPERS(TK_AVX512, Avx512)

// Byte shuffles: four 3-byte pixels to four 4-byte ones with a zero fourth byte, and back.
#define TK_RGB_TO_RGBX _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1)
#define TK_RGBX_TO_RGB _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)

TK_SSE41 void LoadLineSse41(const uint8_t* src, int32_t width, int32_t channels, float* line) {
    // x, src and line advance together through both loops, so the second one continues at the
    // first pixel not yet converted.
    int32_t x = 0;
    // Four pixels a step while sixteen bytes are there to be read.
    for (; (width - x) * channels >= 16; x += 4, src += 4 * channels, line += 16) {
        // The load takes 16 bytes even for 3 channels, where just 12 are used, hence the test on
        // bytes rather than pixels. A row of 5 such pixels has 15 bytes and goes wholly to the
        // single-pixel loop; one of 6 has 18, so it takes one step here and leaves 2 pixels.
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        if (channels == 3) v = _mm_shuffle_epi8(v, TK_RGB_TO_RGBX);
        // The widening instruction reads the low four bytes, so each shift by four brings the next
        // pixel down into place.
        for (int p = 0; p < 4; ++p, v = _mm_srli_si128(v, 4)) {
            _mm_storeu_ps(line + 4 * p, _mm_cvtepi32_ps(_mm_cvtepu8_epi32(v)));
        }
    }
    for (; x < width; ++x, src += channels, line += 4) _mm_storeu_ps(line, LoadPixelSse41(src, channels));
}

// Lines lines through the taps, sharing each weight's broadcast.
template <int Lines>
TK_SSE41 void FilterSomeLinesSse41(const float* const* lines, const AxisTaps& taps, float* const* outs) {
    // The same taps serve each line, so the position and count are looked up once per destination
    // pixel and used for all of them. The line count is a template argument, which fixes the size
    // of the sums and of the inner loops at compile time.
    for (size_t x = 0; x < taps.size; ++x) {
        const float* w = taps.weights + static_cast<size_t>(taps.stride) * x;
        const size_t f = 4 * static_cast<size_t>(taps.first[x]);
        const int32_t count = Padded(taps.count[x]);
        __m128 s[Lines][kPartialSums];
        for (int l = 0; l < Lines; ++l) {
            for (int m = 0; m < kPartialSums; ++m) s[l][m] = _mm_setzero_ps();
        }
        for (int32_t k = 0; k < count; k += kPartialSums) {
            for (int m = 0; m < kPartialSums; ++m) {
                const __m128 wk = _mm_set1_ps(w[k + m]);
                for (int l = 0; l < Lines; ++l) {
                    // A tap's pixel fills one register, four floats, so all channels are weighted
                    // by a single multiplication. The unaligned load is needed because first[x]
                    // may be any pixel.
                    s[l][m] = _mm_add_ps(s[l][m], _mm_mul_ps(wk, _mm_loadu_ps(lines[l] + f + 4 * static_cast<size_t>(k + m))));
                }
            }
        }
        for (int l = 0; l < Lines; ++l) {
            _mm_storeu_ps(outs[l] + 4 * x, _mm_add_ps(_mm_add_ps(s[l][0], s[l][1]), _mm_add_ps(s[l][2], s[l][3])));
        }
    }
}

// Two lines need eight partial sums, which leaves room for the weight and the products in the
// sixteen registers of 64-bit x86; four lines would take all sixteen for the sums alone. The split
// doesn't alter a result, since each line has sums of its own.
TK_SSE41 void FilterLinesSse41(const float* const* lines, int32_t lineCount, const AxisTaps& taps, float* const* outs) {
    int32_t l = 0;
    for (; l + 2 <= lineCount; l += 2) FilterSomeLinesSse41<2>(lines + l, taps, outs + l);
    if (l < lineCount) FilterSomeLinesSse41<1>(lines + l, taps, outs + l);
}

TK_SSE41 void FilterColumnsSse41(const float* const* rows, const float* weights, int32_t count, size_t width,
                                 int32_t channels, uint8_t* out) {
    constexpr int kBlocks = 3;  // pixels that share each weight's broadcast
    size_t x = 0;
    // Three pixels with four sums each occupy twelve registers. The rows are walked once per block
    // of pixels, so the sums stay in registers instead of passing through a float buffer.
    for (; x + kBlocks <= width; x += kBlocks, out += kBlocks * channels) {
        __m128 s[kBlocks][kPartialSums];
        for (int b = 0; b < kBlocks; ++b) {
            for (int m = 0; m < kPartialSums; ++m) s[b][m] = _mm_setzero_ps();
        }
        for (int32_t k = 0; k < count; k += kPartialSums) {
            for (int m = 0; m < kPartialSums; ++m) {
                const __m128 w = _mm_set1_ps(weights[k + m]);
                const float* row = rows[k + m] + 4 * x;
                for (int b = 0; b < kBlocks; ++b) s[b][m] = _mm_add_ps(s[b][m], _mm_mul_ps(w, _mm_loadu_ps(row + 4 * b)));
            }
        }
        for (int b = 0; b < kBlocks; ++b) {
            StorePixelSse41(_mm_add_ps(_mm_add_ps(s[b][0], s[b][1]), _mm_add_ps(s[b][2], s[b][3])), channels,
                            out + b * channels);
        }
    }
    // The one or two pixels left over go through the same four partial sums, so a pixel's bytes
    // don't depend on which loop reached it.
    for (; x < width; ++x, out += channels) {
        StorePixelSse41(ColumnPixelSse41(rows, weights, count, x), channels, out);
    }
}

// Two pixels' values, clamped and rounded, as eight bytes (two 4-byte pixels).
TK_AVX2 inline __m128i TwoPixelBytes(__m256 v) {
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
    const __m256i i = _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f)));
    // The two halves are packed as 128-bit registers because the 256-bit pack works within each
    // half and would leave the pixels apart. The second pack repeats the words, so just the low
    // eight bytes of the result count.
    const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
    return _mm_packus_epi16(words, words);
}

TK_AVX2 void LoadLineAvx2(const uint8_t* src, int32_t width, int32_t channels, float* line) {
    int32_t x = 0;
    for (; (width - x) * channels >= 16; x += 4, src += 4 * channels, line += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        if (channels == 3) v = _mm_shuffle_epi8(v, TK_RGB_TO_RGBX);
        // Each conversion widens eight bytes, two pixels; the shift by eight bytes below brings
        // pixels 2 and 3 down for the second one.
        _mm256_storeu_ps(line, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v)));
        _mm256_storeu_ps(line + 8, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(v, 8))));
    }
    for (; x < width; ++x, src += channels, line += 4) _mm_storeu_ps(line, LoadPixelAvx2(src, channels));
}

// Weights k and k + 1 of w, each in four lanes: the halves of partial sums 0 | 1 (or 2 | 3).
TK_AVX2 inline __m256 WeightPair(const float* w) {
    // The 64-bit load reads exactly two floats, and the permute then copies the first into the low
    // four lanes and the second into the high four. Multiplied by two neighbouring pixels, this
    // weights all channels of both taps at once.
    return _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w)))),
                                    _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
}

// s0 + s1 and s2 + s3 of one pixel, added.
TK_AVX2 inline __m128 LineSum(__m256 s01, __m256 s23) {
    // The low half holds partial sum 0 and the high half 1, so adding the halves gives s0 + s1,
    // and likewise s2 + s3. Adding across the two registers first would pair 0 with 2 and break
    // the common order.
    const __m128 a = _mm_add_ps(_mm256_castps256_ps128(s01), _mm256_extractf128_ps(s01, 1));
    const __m128 b = _mm_add_ps(_mm256_castps256_ps128(s23), _mm256_extractf128_ps(s23, 1));
    return _mm_add_ps(a, b);
}

// Two lines through the taps, two destination pixels a step, each pixel over the taps of the
// longer of the two (the other's extra weights are zeros, which add nothing to its sums).
TK_AVX2 void FilterTwoLinesAvx2(const float* line0, const float* line1, const AxisTaps& taps, float* out0, float* out1) {
    const size_t stride = static_cast<size_t>(taps.stride);
    size_t x = 0;
    for (; x + 2 <= taps.size; x += 2, out0 += 8, out1 += 8) {
        const float* wa = taps.weights + stride * x;
        const float* wb = wa + stride;
        const size_t fa = 4 * static_cast<size_t>(taps.first[x]), fb = 4 * static_cast<size_t>(taps.first[x + 1]);
        // The shorter pixel also reads line values past its own taps, up to the longer count from
        // its own first, so the line must be readable that far. Its zero weights cancel those
        // values only while they are finite, which holds for values converted from bytes.
        const int32_t count = Padded(std::max(taps.count[x], taps.count[x + 1]));
        // [line][pixel]: partial sums 0 | 1 and 2 | 3
        __m256 a01[2][2], a23[2][2];
        for (int l = 0; l < 2; ++l) {
            for (int q = 0; q < 2; ++q) a01[l][q] = a23[l][q] = _mm256_setzero_ps();
        }
        const float* lines[2] = {line0, line1};
        for (int32_t k = 0; k < count; k += kPartialSums) {
            // One group of four taps is split over two registers: weights k and k + 1 go with the
            // pixels at p, weights k + 2 and k + 3 with those at p + 8, two pixels of four floats
            // further on.
            const __m256 w01[2] = {WeightPair(wa + k), WeightPair(wb + k)};
            const __m256 w23[2] = {WeightPair(wa + k + 2), WeightPair(wb + k + 2)};
            for (int l = 0; l < 2; ++l) {
                const float* p[2] = {lines[l] + fa + 4 * k, lines[l] + fb + 4 * k};
                for (int q = 0; q < 2; ++q) {
                    a01[l][q] = _mm256_add_ps(a01[l][q], _mm256_mul_ps(w01[q], _mm256_loadu_ps(p[q])));
                    a23[l][q] = _mm256_add_ps(a23[l][q], _mm256_mul_ps(w23[q], _mm256_loadu_ps(p[q] + 8)));
                }
            }
        }
        float* outs[2] = {out0, out1};
        for (int l = 0; l < 2; ++l) {
            // Lanes regrouped so that one add gives s0 + s1 (and one s2 + s3) of both pixels.
            const __m256 s01 = _mm256_add_ps(_mm256_permute2f128_ps(a01[l][0], a01[l][1], 0x20),
                                             _mm256_permute2f128_ps(a01[l][0], a01[l][1], 0x31));
            // Selector 0x20 takes the low halves, s2 of both pixels, and 0x31 the high halves, s3
            // of both. The sum therefore holds s2 + s3 of pixel x in its low half and of pixel x +
            // 1 in its high half, which is the order they are stored in.
            const __m256 s23 = _mm256_add_ps(_mm256_permute2f128_ps(a23[l][0], a23[l][1], 0x20),
                                             _mm256_permute2f128_ps(a23[l][0], a23[l][1], 0x31));
            _mm256_storeu_ps(outs[l], _mm256_add_ps(s01, s23));
        }
    }
    // Runs at most once, for the last pixel of an odd-sized axis. There is no neighbour to share a
    // count with, so it goes over its own taps.
    for (; x < taps.size; ++x, out0 += 4, out1 += 4) {
        const float* w = taps.weights + stride * x;
        const size_t f = 4 * static_cast<size_t>(taps.first[x]);
        const int32_t count = Padded(taps.count[x]);
        __m256 a01[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()}, a23[2] = {a01[0], a01[0]};
        for (int32_t k = 0; k < count; k += kPartialSums) {
            const __m256 w01 = WeightPair(w + k), w23 = WeightPair(w + k + 2);
            a01[0] = _mm256_add_ps(a01[0], _mm256_mul_ps(w01, _mm256_loadu_ps(line0 + f + 4 * k)));
            a23[0] = _mm256_add_ps(a23[0], _mm256_mul_ps(w23, _mm256_loadu_ps(line0 + f + 4 * k + 8)));
            a01[1] = _mm256_add_ps(a01[1], _mm256_mul_ps(w01, _mm256_loadu_ps(line1 + f + 4 * k)));
            a23[1] = _mm256_add_ps(a23[1], _mm256_mul_ps(w23, _mm256_loadu_ps(line1 + f + 4 * k + 8)));
        }
        _mm_storeu_ps(out0, LineSum(a01[0], a23[0]));
        _mm_storeu_ps(out1, LineSum(a01[1], a23[1]));
    }
}

// Four lines through the taps, one destination pixel a step: each weight pair's permute serves
// four lines.
TK_AVX2 void FilterFourLinesAvx2(const float* const* lines, const AxisTaps& taps, float* const* outs) {
    // Four lines take eight registers of sums for one destination pixel, while the two-line
    // version reaches the same eight by pairing destination pixels. Here each pixel keeps its own
    // count, so a short run isn't lengthened by its neighbour.
    const size_t stride = static_cast<size_t>(taps.stride);
    for (size_t x = 0; x < taps.size; ++x) {
        const float* w = taps.weights + stride * x;
        const size_t f = 4 * static_cast<size_t>(taps.first[x]);
        const int32_t count = Padded(taps.count[x]);
        __m256 a01[4], a23[4];
        for (int l = 0; l < 4; ++l) a01[l] = a23[l] = _mm256_setzero_ps();
        for (int32_t k = 0; k < count; k += kPartialSums) {
            const __m256 w01 = WeightPair(w + k), w23 = WeightPair(w + k + 2);
            for (int l = 0; l < 4; ++l) {
                const float* p = lines[l] + f + 4 * static_cast<size_t>(k);
                a01[l] = _mm256_add_ps(a01[l], _mm256_mul_ps(w01, _mm256_loadu_ps(p)));
                a23[l] = _mm256_add_ps(a23[l], _mm256_mul_ps(w23, _mm256_loadu_ps(p + 8)));
            }
        }
        for (int l = 0; l < 4; ++l) _mm_storeu_ps(outs[l] + 4 * x, LineSum(a01[l], a23[l]));
    }
}

TK_AVX2 void FilterLinesAvx2(const float* const* lines, int32_t lineCount, const AxisTaps& taps, float* const* outs) {
    int32_t l = 0;
    // Fours first, then at most one pair, then at most one single line: 7 lines go as 4 + 2 + 1.
    // The single line is passed as both lines of a pair, which computes it twice and stores equal
    // values twice in the same place.
    for (; l + 4 <= lineCount; l += 4) FilterFourLinesAvx2(lines + l, taps, outs + l);
    for (; l + 2 <= lineCount; l += 2) FilterTwoLinesAvx2(lines[l], lines[l + 1], taps, outs[l], outs[l + 1]);
    // An odd line goes with itself.
    if (l < lineCount) FilterTwoLinesAvx2(lines[l], lines[l], taps, outs[l], outs[l]);
}

// Two pixels' sums (one register) rounded and clamped to bytes at out.
TK_AVX2 inline void StoreTwoPixelsAvx2(__m256 v, int32_t channels, uint8_t* out) {
    __m128i bytes = TwoPixelBytes(v);
    // The shuffle closes the gap left by each fourth byte, so the first 2 * channels bytes, 6 or
    // 8, are the ones to copy. Storing the whole register would write past the end of the last
    // pixels.
    if (channels == 3) bytes = _mm_shuffle_epi8(bytes, TK_RGBX_TO_RGB);
    std::memcpy(out, &bytes, static_cast<size_t>(2 * channels));
}

TK_AVX2 void FilterColumnsAvx2(const float* const* rows, const float* weights, int32_t count, size_t width,
                               int32_t channels, uint8_t* out) {
    constexpr int kBlocks = 3;  // registers of two pixels that share each weight's broadcast
    size_t x = 0;
    // Six pixels a step, then two, then one: a width of 15 goes as 6 + 6 + 2 + 1. Within a step
    // the twelve sums stay in registers, and out advances by bytes while x counts pixels.
    for (; x + 2 * kBlocks <= width; x += 2 * kBlocks, out += 2 * kBlocks * channels) {
        __m256 s[kBlocks][kPartialSums];
        for (int b = 0; b < kBlocks; ++b) {
            for (int m = 0; m < kPartialSums; ++m) s[b][m] = _mm256_setzero_ps();
        }
        for (int32_t k = 0; k < count; k += kPartialSums) {
            for (int m = 0; m < kPartialSums; ++m) {
                const __m256 w = _mm256_set1_ps(weights[k + m]);
                const float* row = rows[k + m] + 4 * x;
                for (int b = 0; b < kBlocks; ++b) s[b][m] = _mm256_add_ps(s[b][m], _mm256_mul_ps(w, _mm256_loadu_ps(row + 8 * b)));
            }
        }
        for (int b = 0; b < kBlocks; ++b) {
            StoreTwoPixelsAvx2(_mm256_add_ps(_mm256_add_ps(s[b][0], s[b][1]), _mm256_add_ps(s[b][2], s[b][3])), channels,
                               out + 2 * b * channels);
        }
    }
    // Runs at most twice, as fewer than six pixels remain. The sums are named one by one but build
    // up exactly as in the block loop.
    for (; x + 2 <= width; x += 2, out += 2 * channels) {
        __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        for (int32_t k = 0; k < count; k += kPartialSums) {
            s0 = _mm256_add_ps(s0, _mm256_mul_ps(_mm256_set1_ps(weights[k]), _mm256_loadu_ps(rows[k] + 4 * x)));
            s1 = _mm256_add_ps(s1, _mm256_mul_ps(_mm256_set1_ps(weights[k + 1]), _mm256_loadu_ps(rows[k + 1] + 4 * x)));
            s2 = _mm256_add_ps(s2, _mm256_mul_ps(_mm256_set1_ps(weights[k + 2]), _mm256_loadu_ps(rows[k + 2] + 4 * x)));
            s3 = _mm256_add_ps(s3, _mm256_mul_ps(_mm256_set1_ps(weights[k + 3]), _mm256_loadu_ps(rows[k + 3] + 4 * x)));
        }
        __m128i bytes = TwoPixelBytes(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3)));
        if (channels == 3) bytes = _mm_shuffle_epi8(bytes, TK_RGBX_TO_RGB);
        std::memcpy(out, &bytes, static_cast<size_t>(2 * channels));
    }
    for (; x < width; ++x, out += channels) StorePixelAvx2(ColumnPixelAvx2(rows, weights, count, x), channels, out);
}

TK_AVX512 void LoadLineAvx512(const uint8_t* src, int32_t width, int32_t channels, float* line) {
    int32_t x = 0;
    for (; (width - x) * channels >= 16; x += 4, src += 4 * channels, line += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        if (channels == 3) v = _mm_shuffle_epi8(v, TK_RGB_TO_RGBX);
        // All sixteen bytes widen at once to four pixels of four floats, so no shifts are needed
        // as in the narrower paths.
        _mm512_storeu_ps(line, _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(v)));
    }
    for (; x < width; ++x, src += channels, line += 4) _mm_storeu_ps(line, LoadPixelAvx512(src, channels));
}

// Weights k .. k + 3 of w, each in four lanes: partial sums 0 | 1 | 2 | 3.
TK_AVX512 inline __m512 WeightQuad(const float* w) {
    // The cast leaves the lanes above the first four undefined; that does no harm because the
    // indices select only lanes 0 to 3.
    return _mm512_permutexvar_ps(_mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3),
                                 _mm512_castps128_ps512(_mm_loadu_ps(w)));
}

// Lines lines through the taps, four destination pixels a step, each over the taps of the longest
// of them (zero weights past its own).
template <int Lines>
TK_AVX512 void FilterSomeLinesAvx512(const float* const* lines, const AxisTaps& taps, float* const* outs) {
    const size_t stride = static_cast<size_t>(taps.stride);
    size_t x = 0;
    for (; x + 4 <= taps.size; x += 4) {
        const float* w = taps.weights + stride * x;
        size_t f[4];
        int32_t longest = 0;
        for (int q = 0; q < 4; ++q) {
            f[q] = 4 * static_cast<size_t>(taps.first[x + q]);
            // One loop length serves all four pixels. With counts 3, 6, 5 and 2 each runs over the
            // taps of the 6, so the shorter ones depend on zero weights and on readable line
            // values past their own runs.
            longest = std::max(longest, taps.count[x + q]);
        }
        const int32_t count = Padded(longest);
        __m512 s[Lines][4];  // [line][pixel]: partial sums 0 | 1 | 2 | 3
        for (int l = 0; l < Lines; ++l) {
            for (int q = 0; q < 4; ++q) s[l][q] = _mm512_setzero_ps();
        }
        for (int32_t k = 0; k < count; k += kPartialSums) {
            for (int q = 0; q < 4; ++q) {
                // Each pixel has its own row of weights, stride floats after the previous one, and
                // its own start f[q]. The expanded weights are then shared by all the lines.
                const __m512 wq = WeightQuad(w + stride * static_cast<size_t>(q) + k);
                for (int l = 0; l < Lines; ++l) {
                    s[l][q] = _mm512_add_ps(s[l][q], _mm512_mul_ps(wq, _mm512_loadu_ps(lines[l] + f[q] + 4 * k)));
                }
            }
        }
        for (int l = 0; l < Lines; ++l) {
            // Lanes regrouped twice: first s0 + s1 and s2 + s3 of each pixel, then their sum.
            const __m512 a = _mm512_add_ps(_mm512_shuffle_f32x4(s[l][0], s[l][1], 0x88), _mm512_shuffle_f32x4(s[l][0], s[l][1], 0xDD));
            // Selector 0x88 takes quarters 0 and 2 of each operand, 0xDD quarters 1 and 3. So b
            // holds s0 + s1 and s2 + s3 of pixel x + 2, then the same two of pixel x + 3, and a
            // holds those of x and x + 1. The next step gathers the four s0 + s1 and the four s2 +
            // s3 and adds them, leaving the pixels in order.
            const __m512 b = _mm512_add_ps(_mm512_shuffle_f32x4(s[l][2], s[l][3], 0x88), _mm512_shuffle_f32x4(s[l][2], s[l][3], 0xDD));
            _mm512_storeu_ps(outs[l] + 4 * x, _mm512_add_ps(_mm512_shuffle_f32x4(a, b, 0x88), _mm512_shuffle_f32x4(a, b, 0xDD)));
        }
    }
    // Up to three pixels remain. A single register holds the four partial sums of a pixel, a
    // quarter each, and the quarters are added in the common order afterwards.
    for (; x < taps.size; ++x) {
        const float* w = taps.weights + stride * x;
        const size_t f = 4 * static_cast<size_t>(taps.first[x]);
        const int32_t count = Padded(taps.count[x]);
        for (int l = 0; l < Lines; ++l) {
            __m512 s = _mm512_setzero_ps();
            for (int32_t k = 0; k < count; k += kPartialSums) {
                s = _mm512_add_ps(s, _mm512_mul_ps(WeightQuad(w + k), _mm512_loadu_ps(lines[l] + f + 4 * k)));
            }
            const __m128 a = _mm_add_ps(_mm512_castps512_ps128(s), _mm512_extractf32x4_ps(s, 1));
            const __m128 b = _mm_add_ps(_mm512_extractf32x4_ps(s, 2), _mm512_extractf32x4_ps(s, 3));
            _mm_storeu_ps(outs[l] + 4 * x, _mm_add_ps(a, b));
        }
    }
}

TK_AVX512 void FilterLinesAvx512(const float* const* lines, int32_t lineCount, const AxisTaps& taps, float* const* outs) {
    int32_t l = 0;
    // Four lines by four pixels make sixteen registers of sums, half of the 32 that AVX-512 has in
    // 64-bit mode. Up to three remaining lines go as a pair, a single one, or both.
    for (; l + 4 <= lineCount; l += 4) FilterSomeLinesAvx512<4>(lines + l, taps, outs + l);
    for (; l + 2 <= lineCount; l += 2) FilterSomeLinesAvx512<2>(lines + l, taps, outs + l);
    if (l < lineCount) FilterSomeLinesAvx512<1>(lines + l, taps, outs + l);
}

// Four pixels' sums (one register) rounded and clamped to bytes at out.
TK_AVX512 inline void StoreFourPixelsAvx512(__m512 v, int32_t channels, uint8_t* out) {
    v = _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(255.0f));
    // This narrowing keeps the sixteen values in order, so no regrouping is needed as after the
    // packs of the narrower paths. The values are already within 0..255, so its saturation changes
    // nothing.
    __m128i bytes = _mm512_cvtusepi32_epi8(_mm512_cvttps_epi32(_mm512_add_ps(v, _mm512_set1_ps(0.5f))));
    if (channels == 3) bytes = _mm_shuffle_epi8(bytes, TK_RGBX_TO_RGB);
    std::memcpy(out, &bytes, static_cast<size_t>(4 * channels));
}

TK_AVX512 void FilterColumnsAvx512(const float* const* rows, const float* weights, int32_t count, size_t width,
                                   int32_t channels, uint8_t* out) {
    constexpr int kBlocks = 4;  // registers of four pixels that share each weight's broadcast
    size_t x = 0;
    // Sixteen pixels a step, then four, then one: a width of 23 goes as 16 + 4 + 3 single pixels.
    // Each of the sixteen registers of sums covers four pixels for one partial sum.
    for (; x + 4 * kBlocks <= width; x += 4 * kBlocks, out += 4 * kBlocks * channels) {
        __m512 s[kBlocks][kPartialSums];
        for (int b = 0; b < kBlocks; ++b) {
            for (int m = 0; m < kPartialSums; ++m) s[b][m] = _mm512_setzero_ps();
        }
        for (int32_t k = 0; k < count; k += kPartialSums) {
            for (int m = 0; m < kPartialSums; ++m) {
                const __m512 w = _mm512_set1_ps(weights[k + m]);
                const float* row = rows[k + m] + 4 * x;
                for (int b = 0; b < kBlocks; ++b) s[b][m] = _mm512_add_ps(s[b][m], _mm512_mul_ps(w, _mm512_loadu_ps(row + 16 * b)));
            }
        }
        for (int b = 0; b < kBlocks; ++b) {
            StoreFourPixelsAvx512(_mm512_add_ps(_mm512_add_ps(s[b][0], s[b][1]), _mm512_add_ps(s[b][2], s[b][3])), channels,
                                  out + 4 * b * channels);
        }
    }
    // The same sums for one register of pixels, so moving the border between the loops would
    // change the speed but not the bytes.
    for (; x + 4 <= width; x += 4, out += 4 * channels) {
        __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
        for (int32_t k = 0; k < count; k += kPartialSums) {
            s0 = _mm512_add_ps(s0, _mm512_mul_ps(_mm512_set1_ps(weights[k]), _mm512_loadu_ps(rows[k] + 4 * x)));
            s1 = _mm512_add_ps(s1, _mm512_mul_ps(_mm512_set1_ps(weights[k + 1]), _mm512_loadu_ps(rows[k + 1] + 4 * x)));
            s2 = _mm512_add_ps(s2, _mm512_mul_ps(_mm512_set1_ps(weights[k + 2]), _mm512_loadu_ps(rows[k + 2] + 4 * x)));
            s3 = _mm512_add_ps(s3, _mm512_mul_ps(_mm512_set1_ps(weights[k + 3]), _mm512_loadu_ps(rows[k + 3] + 4 * x)));
        }
        StoreFourPixelsAvx512(_mm512_add_ps(_mm512_add_ps(s0, s1), _mm512_add_ps(s2, s3)), channels, out);
    }
    for (; x < width; ++x, out += channels) StorePixelAvx512(ColumnPixelAvx512(rows, weights, count, x), channels, out);
}

// The entries are matched by position: line loading, horizontal pass, vertical pass. The three
// functions of a table agree on the four-floats-per-pixel layout, and a new path has to keep the
// same partial sums to give the same bytes.
constexpr Kernels kScalar = {&LoadLineScalar, &FilterLinesScalar, &FilterColumnsScalar};
constexpr Kernels kSse41 = {&LoadLineSse41, &FilterLinesSse41, &FilterColumnsSse41};
constexpr Kernels kAvx2 = {&LoadLineAvx2, &FilterLinesAvx2, &FilterColumnsAvx2};
constexpr Kernels kAvx512 = {&LoadLineAvx512, &FilterLinesAvx512, &FilterColumnsAvx512};

}  // namespace

// Picks a table by the path alone; it doesn't ask the CPU, so the caller must pass a path the
// machine can run. The tables have static storage, so the returned reference stays valid for the
// whole run of the program. A value outside the listed cases ends at the scalar table too.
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
