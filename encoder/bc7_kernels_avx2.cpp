// AVX2 kernels; compiled for AVX2 only inside these functions, called only where it runs.
#include <immintrin.h>

#include "encoder/bc7_kernels.h"

namespace bc {
namespace {

#define TK_AVX2 __attribute__((target("avx2")))

TK_AVX2 uint32_t PaletteIndices(const Bc7Pixels& px, const uint8_t (*palette)[4], int count, uint32_t mask,
                                uint8_t indices[16]) {
    __m256i rg[2], ba[2], best[2], bestIndex[2];
    for (int part = 0; part < 2; ++part) {
        rg[part] = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.rg) + part);
        ba[part] = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.ba) + part);
        best[part] = _mm256_set1_epi32(0x7FFFFFFF);
        bestIndex[part] = _mm256_setzero_si256();
    }
    for (int k = 0; k < count; ++k) {
        const __m256i qrg = _mm256_set1_epi32(palette[k][0] | (palette[k][1] << 16));
        const __m256i qba = _mm256_set1_epi32(palette[k][2] | (palette[k][3] << 16));
        const __m256i kv = _mm256_set1_epi32(k);
        for (int part = 0; part < 2; ++part) {
            const __m256i drg = _mm256_sub_epi16(rg[part], qrg);
            const __m256i dba = _mm256_sub_epi16(ba[part], qba);
            const __m256i e = _mm256_add_epi32(_mm256_madd_epi16(drg, drg), _mm256_madd_epi16(dba, dba));
            const __m256i better = _mm256_cmpgt_epi32(best[part], e);
            best[part] = _mm256_min_epi32(best[part], e);
            bestIndex[part] = _mm256_blendv_epi8(bestIndex[part], kv, better);
        }
    }
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    __m256i sum = _mm256_setzero_si256();
    for (int part = 0; part < 2; ++part) {
        const __m256i m = _mm256_set1_epi32(static_cast<int>(mask >> (8 * part)));
        const __m256i valid = _mm256_cmpeq_epi32(_mm256_and_si256(m, bits), bits);
        sum = _mm256_add_epi32(sum, _mm256_and_si256(best[part], valid));
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i lo = _mm_packs_epi32(_mm256_castsi256_si128(bestIndex[0]), _mm256_extracti128_si256(bestIndex[0], 1));
    const __m128i hi = _mm_packs_epi32(_mm256_castsi256_si128(bestIndex[1]), _mm256_extracti128_si256(bestIndex[1], 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), _mm_packus_epi16(lo, hi));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

}  // namespace

const Bc7Kernels kBc7Avx2Kernels = {&PaletteIndices};

}  // namespace bc
