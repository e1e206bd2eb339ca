// AVX2 kernels; compiled for AVX2 only inside these functions, called only where it runs.
#include <immintrin.h>

#include "encoder/bc4_kernels.h"

namespace bc {
namespace {

#define TK_TARGET __attribute__((target("avx2")))

// As the SSE4.1 kernel, thirty-two pairs at once: palettes in 16-bit halves packed to bytes (the
// pack interleaves the 128-bit halves, which one permute undoes), then byte distances held to 127,
// squared two values at a time by one multiply-add of bytes and summed with unsigned saturation.
TK_TARGET void PairErrors(const uint8_t values[16], const uint8_t (*pairs)[2], int count, uint32_t errors[]) {
    alignas(32) uint8_t a0s[kBc4PairBatch] = {}, a1s[kBc4PairBatch] = {};
    for (int n = 0; n < count; ++n) a0s[n] = pairs[n][0], a1s[n] = pairs[n][1];
    __m256i half[2][8];
    for (int part = 0; part < 2; ++part) {
        const __m256i a0 = _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(a0s) + part));
        const __m256i a1 = _mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(a1s) + part));
        const __m256i eight = _mm256_cmpgt_epi16(a0, a1);
        __m256i* e = half[part];
        e[0] = a0, e[1] = a1;
        for (int k = 1; k < 7; ++k) {
            const __m256i sum =
                _mm256_add_epi16(_mm256_mullo_epi16(a0, _mm256_set1_epi16(static_cast<int16_t>(7 - k))),
                                 _mm256_mullo_epi16(a1, _mm256_set1_epi16(static_cast<int16_t>(k))));
            e[k + 1] = _mm256_mulhi_epu16(sum, _mm256_set1_epi16(9363));
        }
        for (int k = 1; k < 5; ++k) {  // entries 2-5 of the six-value palette
            const __m256i sum =
                _mm256_add_epi16(_mm256_mullo_epi16(a0, _mm256_set1_epi16(static_cast<int16_t>(5 - k))),
                                 _mm256_mullo_epi16(a1, _mm256_set1_epi16(static_cast<int16_t>(k))));
            e[k + 1] = _mm256_blendv_epi8(_mm256_mulhi_epu16(sum, _mm256_set1_epi16(13108)), e[k + 1], eight);
        }
        e[6] = _mm256_and_si256(e[6], eight);
        e[7] = _mm256_blendv_epi8(_mm256_set1_epi16(255), e[7], eight);
    }
    __m256i entry[8];
    for (int k = 0; k < 8; ++k) {
        entry[k] = _mm256_permute4x64_epi64(_mm256_packus_epi16(half[0][k], half[1][k]), 0xD8);
    }
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    __m256i previous = _mm256_setzero_si256();
    for (int i = 0; i < 16; ++i) {
        const __m256i v = _mm256_set1_epi8(static_cast<char>(values[i]));
        __m256i nearest = _mm256_set1_epi8(127);
        for (int k = 0; k < 8; ++k) {
            const __m256i d = _mm256_or_si256(_mm256_subs_epu8(v, entry[k]), _mm256_subs_epu8(entry[k], v));
            nearest = _mm256_min_epu8(nearest, d);
        }
        if (i % 2 == 0) {
            previous = nearest;
            continue;
        }
        const __m256i l = _mm256_unpacklo_epi8(previous, nearest), h = _mm256_unpackhi_epi8(previous, nearest);
        lo = _mm256_adds_epu16(lo, _mm256_maddubs_epi16(l, l));
        hi = _mm256_adds_epu16(hi, _mm256_maddubs_epi16(h, h));
    }
    // lo holds pairs 0-7 and 16-23, hi 8-15 and 24-31
    const __m256i first = _mm256_permute2x128_si256(lo, hi, 0x20), second = _mm256_permute2x128_si256(lo, hi, 0x31);
    alignas(32) uint32_t out[kBc4PairBatch];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(first)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out) + 1, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(first, 1)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out) + 2, _mm256_cvtepu16_epi32(_mm256_castsi256_si128(second)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out) + 3,
                       _mm256_cvtepu16_epi32(_mm256_extracti128_si256(second, 1)));
    for (int n = 0; n < count; ++n) errors[n] = out[n];
}

}  // namespace

const Bc4Kernels kBc4Avx2Kernels = {&PairErrors};

}  // namespace bc
