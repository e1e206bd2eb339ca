// SSE4.1 kernels; compiled for SSE4.1 only inside these functions, called only where it runs.
#include <immintrin.h>

#include "encoder/bc4_kernels.h"

namespace bc {
namespace {

#define TK_TARGET __attribute__((target("sse4.1")))

// The sixteen palettes of pairs' first to sixteenth ends, one byte lane per pair. Divisions by 7
// and 5 of sums up to 1785 are exact as high halves of 16-bit products by 9363 and 13108.
TK_TARGET void Palettes(const uint8_t* a0s, const uint8_t* a1s, __m128i entry[8]) {
    __m128i half[2][8];
    for (int part = 0; part < 2; ++part) {
        const __m128i a0 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a0s + 8 * part)));
        const __m128i a1 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a1s + 8 * part)));
        const __m128i eight = _mm_cmpgt_epi16(a0, a1);
        __m128i* e = half[part];
        e[0] = a0, e[1] = a1;
        for (int k = 1; k < 7; ++k) {
            const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a0, _mm_set1_epi16(static_cast<int16_t>(7 - k))),
                                              _mm_mullo_epi16(a1, _mm_set1_epi16(static_cast<int16_t>(k))));
            e[k + 1] = _mm_mulhi_epu16(sum, _mm_set1_epi16(9363));
        }
        for (int k = 1; k < 5; ++k) {  // entries 2-5 of the six-value palette
            const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a0, _mm_set1_epi16(static_cast<int16_t>(5 - k))),
                                              _mm_mullo_epi16(a1, _mm_set1_epi16(static_cast<int16_t>(k))));
            e[k + 1] = _mm_blendv_epi8(_mm_mulhi_epu16(sum, _mm_set1_epi16(13108)), e[k + 1], eight);
        }
        e[6] = _mm_and_si128(e[6], eight);
        e[7] = _mm_blendv_epi8(_mm_set1_epi16(255), e[7], eight);
    }
    for (int k = 0; k < 8; ++k) entry[k] = _mm_packus_epi16(half[0][k], half[1][k]);
}

// Sixteen pairs' errors, one byte lane per pair: distances as saturating byte differences held to
// 127, so that squares of two values at once come from one multiply-add of bytes, summed with
// unsigned saturation.
TK_TARGET void Errors16(const uint8_t values[16], const __m128i entry[8], uint32_t* out) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    __m128i previous = _mm_setzero_si128();
    for (int i = 0; i < 16; ++i) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(values[i]));
        __m128i nearest = _mm_set1_epi8(127);
        for (int k = 0; k < 8; ++k) {
            const __m128i d = _mm_or_si128(_mm_subs_epu8(v, entry[k]), _mm_subs_epu8(entry[k], v));
            nearest = _mm_min_epu8(nearest, d);
        }
        if (i % 2 == 0) {
            previous = nearest;
            continue;
        }
        const __m128i l = _mm_unpacklo_epi8(previous, nearest), h = _mm_unpackhi_epi8(previous, nearest);
        lo = _mm_adds_epu16(lo, _mm_maddubs_epi16(l, l));
        hi = _mm_adds_epu16(hi, _mm_maddubs_epi16(h, h));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvtepu16_epi32(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + 1, _mm_cvtepu16_epi32(_mm_srli_si128(lo, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + 2, _mm_cvtepu16_epi32(hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + 3, _mm_cvtepu16_epi32(_mm_srli_si128(hi, 8)));
}

TK_TARGET void PairErrors(const uint8_t values[16], const uint8_t (*pairs)[2], int count, uint32_t errors[]) {
    alignas(16) uint8_t a0s[kBc4PairBatch] = {}, a1s[kBc4PairBatch] = {};
    for (int n = 0; n < count; ++n) a0s[n] = pairs[n][0], a1s[n] = pairs[n][1];
    alignas(16) uint32_t out[kBc4PairBatch];
    for (int part = 0; part < (count + 15) / 16; ++part) {
        __m128i entry[8];
        Palettes(a0s + 16 * part, a1s + 16 * part, entry);
        Errors16(values, entry, out + 16 * part);
    }
    for (int n = 0; n < count; ++n) errors[n] = out[n];
}

}  // namespace

const Bc4Kernels kBc4Sse41Kernels = {&PairErrors};

}  // namespace bc
