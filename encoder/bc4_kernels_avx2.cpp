// AVX2 kernels; compiled for AVX2 only inside these functions, called only where it runs.
#include <immintrin.h>

#include "encoder/bc4_kernels.h"

namespace bc {
namespace {

#define TK_TARGET __attribute__((target("avx2")))

// One lane per pair (16-bit): the palette in lanes, then each value against all eight entries.
// Divisions by 7 and 5 of sums up to 1785 are exact as high halves of products by 9363 and 13108.
TK_TARGET void PairErrors(const uint8_t values[16], const uint8_t (*pairs)[2], int count, uint32_t errors[16]) {
    alignas(32) int16_t a0s[16] = {}, a1s[16] = {};
    for (int n = 0; n < count; ++n) a0s[n] = pairs[n][0], a1s[n] = pairs[n][1];
    alignas(32) uint32_t out[16];
    for (int part = 0; part < 1; ++part) {
        const __m256i a0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(a0s) + part);
        const __m256i a1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(a1s) + part);
        const __m256i eight = _mm256_cmpgt_epi16(a0, a1);
        __m256i entry[8];
        entry[0] = a0, entry[1] = a1;
        for (int k = 1; k < 7; ++k) {
            const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(a0, _mm256_set1_epi16(static_cast<int16_t>(7 - k))),
                                           _mm256_mullo_epi16(a1, _mm256_set1_epi16(static_cast<int16_t>(k))));
            entry[k + 1] = _mm256_mulhi_epu16(sum, _mm256_set1_epi16(9363));
        }
        __m256i six[5];  // entries 2-5 of the six-value palette, at 1-4
        for (int k = 1; k < 5; ++k) {
            const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(a0, _mm256_set1_epi16(static_cast<int16_t>(5 - k))),
                                           _mm256_mullo_epi16(a1, _mm256_set1_epi16(static_cast<int16_t>(k))));
            six[k] = _mm256_mulhi_epu16(sum, _mm256_set1_epi16(13108));
        }
        for (int k = 1; k < 5; ++k) entry[k + 1] = _mm256_blendv_epi8(six[k], entry[k + 1], eight);
        entry[6] = _mm256_blendv_epi8(_mm256_setzero_si256(), entry[6], eight);
        entry[7] = _mm256_blendv_epi8(_mm256_set1_epi16(255), entry[7], eight);
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int i = 0; i < 16; ++i) {
            const __m256i v = _mm256_set1_epi16(values[i]);
            __m256i nearest = _mm256_abs_epi16(_mm256_sub_epi16(v, entry[0]));
            for (int k = 1; k < 8; ++k) {
                nearest = _mm256_min_epu16(nearest, _mm256_abs_epi16(_mm256_sub_epi16(v, entry[k])));
            }
            const __m256i square = _mm256_mullo_epi16(nearest, nearest);  // at most 65025: exact as unsigned
            lo = _mm256_add_epi32(lo, _mm256_unpacklo_epi16(square, _mm256_setzero_si256()));
            hi = _mm256_add_epi32(hi, _mm256_unpackhi_epi16(square, _mm256_setzero_si256()));
        }
        // unpack works within 128-bit halves: lanes come out as halves of lo then hi
        // lo: lanes 0-3 and 8-11; hi: lanes 4-7 and 12-15
        _mm256_store_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(out) + 1, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    for (int n = 0; n < count; ++n) errors[n] = out[n];
}

}  // namespace

const Bc4Kernels kBc4Avx2Kernels = {&PairErrors};

}  // namespace bc
