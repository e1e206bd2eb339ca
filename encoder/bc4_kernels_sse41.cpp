// SSE4.1 kernels; compiled for SSE4.1 only inside these functions, called only where it runs.
#include <immintrin.h>

#include "encoder/bc4_kernels.h"

namespace bc {
namespace {

#define TK_TARGET __attribute__((target("sse4.1")))

// One lane per pair (16-bit): the palette in lanes, then each value against all eight entries.
// Divisions by 7 and 5 of sums up to 1785 are exact as high halves of products by 9363 and 13108.
TK_TARGET void PairErrors(const uint8_t values[16], const uint8_t (*pairs)[2], int count, uint32_t errors[16]) {
    alignas(32) int16_t a0s[16] = {}, a1s[16] = {};
    for (int n = 0; n < count; ++n) a0s[n] = pairs[n][0], a1s[n] = pairs[n][1];
    alignas(32) uint32_t out[16];
    for (int part = 0; part < 2; ++part) {
        const __m128i a0 = _mm_load_si128(reinterpret_cast<const __m128i*>(a0s) + part);
        const __m128i a1 = _mm_load_si128(reinterpret_cast<const __m128i*>(a1s) + part);
        const __m128i eight = _mm_cmpgt_epi16(a0, a1);
        __m128i entry[8];
        entry[0] = a0, entry[1] = a1;
        for (int k = 1; k < 7; ++k) {
            const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a0, _mm_set1_epi16(static_cast<int16_t>(7 - k))),
                                           _mm_mullo_epi16(a1, _mm_set1_epi16(static_cast<int16_t>(k))));
            entry[k + 1] = _mm_mulhi_epu16(sum, _mm_set1_epi16(9363));
        }
        __m128i six[5];  // entries 2-5 of the six-value palette, at 1-4
        for (int k = 1; k < 5; ++k) {
            const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a0, _mm_set1_epi16(static_cast<int16_t>(5 - k))),
                                           _mm_mullo_epi16(a1, _mm_set1_epi16(static_cast<int16_t>(k))));
            six[k] = _mm_mulhi_epu16(sum, _mm_set1_epi16(13108));
        }
        for (int k = 1; k < 5; ++k) entry[k + 1] = _mm_blendv_epi8(six[k], entry[k + 1], eight);
        entry[6] = _mm_blendv_epi8(_mm_setzero_si128(), entry[6], eight);
        entry[7] = _mm_blendv_epi8(_mm_set1_epi16(255), entry[7], eight);
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        for (int i = 0; i < 16; ++i) {
            const __m128i v = _mm_set1_epi16(values[i]);
            __m128i nearest = _mm_abs_epi16(_mm_sub_epi16(v, entry[0]));
            for (int k = 1; k < 8; ++k) {
                nearest = _mm_min_epu16(nearest, _mm_abs_epi16(_mm_sub_epi16(v, entry[k])));
            }
            const __m128i square = _mm_mullo_epi16(nearest, nearest);  // at most 65025: exact as unsigned
            lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(square, _mm_setzero_si128()));
            hi = _mm_add_epi32(hi, _mm_unpackhi_epi16(square, _mm_setzero_si128()));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(out) + 2 * part, lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(out) + 2 * part + 1, hi);
    }
    for (int n = 0; n < count; ++n) errors[n] = out[n];
}

}  // namespace

const Bc4Kernels kBc4Sse41Kernels = {&PairErrors};

}  // namespace bc
