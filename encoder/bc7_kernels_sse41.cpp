// SSE4.1 kernels; compiled for SSE4.1 only inside these functions, called only where it runs.
#include <immintrin.h>

#include "encoder/bc7_kernels.h"

namespace bc {
namespace {

#define TK_SSE41 __attribute__((target("sse4.1")))

TK_SSE41 uint32_t PaletteIndices(const Bc7Pixels& px, const uint8_t (*palette)[4], int count, uint32_t mask,
                                 uint8_t indices[16]) {
    __m128i rg[4], ba[4], best[4], bestIndex[4];
    for (int part = 0; part < 4; ++part) {
        rg[part] = _mm_load_si128(reinterpret_cast<const __m128i*>(px.rg) + part);
        ba[part] = _mm_load_si128(reinterpret_cast<const __m128i*>(px.ba) + part);
        best[part] = _mm_set1_epi32(0x7FFFFFFF);
        bestIndex[part] = _mm_setzero_si128();
    }
    for (int k = 0; k < count; ++k) {
        const __m128i qrg = _mm_set1_epi32(palette[k][0] | (palette[k][1] << 16));
        const __m128i qba = _mm_set1_epi32(palette[k][2] | (palette[k][3] << 16));
        const __m128i kv = _mm_set1_epi32(k);
        for (int part = 0; part < 4; ++part) {
            const __m128i drg = _mm_sub_epi16(rg[part], qrg);
            const __m128i dba = _mm_sub_epi16(ba[part], qba);
            const __m128i e = _mm_add_epi32(_mm_madd_epi16(drg, drg), _mm_madd_epi16(dba, dba));
            const __m128i better = _mm_cmpgt_epi32(best[part], e);
            best[part] = _mm_min_epi32(best[part], e);
            bestIndex[part] = _mm_blendv_epi8(bestIndex[part], kv, better);
        }
    }
    const __m128i bits = _mm_setr_epi32(1, 2, 4, 8);
    __m128i sum = _mm_setzero_si128();
    for (int part = 0; part < 4; ++part) {
        const __m128i m = _mm_set1_epi32(static_cast<int>(mask >> (4 * part)));
        const __m128i valid = _mm_cmpeq_epi32(_mm_and_si128(m, bits), bits);
        sum = _mm_add_epi32(sum, _mm_and_si128(best[part], valid));
    }
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(bestIndex[0], bestIndex[1]),
                                            _mm_packs_epi32(bestIndex[2], bestIndex[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), packed);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

}  // namespace

const Bc7Kernels kBc7Sse41Kernels = {&PaletteIndices};

}  // namespace bc
