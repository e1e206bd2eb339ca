// AVX2 kernels; compiled for AVX2 only inside these functions, called only where it runs.
#include <immintrin.h>

#include "encoder/bc7_kernels.h"
#include "encoder/bc7_mode6.h"

namespace bc {
namespace {

#define TK_AVX2 __attribute__((target("avx2")))

// PaletteIndices over the palette as 32-bit words: red | green << 16, blue | alpha << 16.
TK_AVX2 inline uint32_t WordIndices(const Bc7Pixels& px, const uint32_t* rgWords, const uint32_t* baWords, int count,
                                    uint32_t mask, uint8_t indices[16]) {
    __m256i rg[2], ba[2], best[2], bestIndex[2];
    for (int part = 0; part < 2; ++part) {
        rg[part] = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.rg) + part);
        ba[part] = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.ba) + part);
        best[part] = _mm256_set1_epi32(0x7FFFFFFF);
        bestIndex[part] = _mm256_setzero_si256();
    }
    for (int k = 0; k < count; ++k) {
        const __m256i qrg = _mm256_set1_epi32(static_cast<int>(rgWords[k]));
        const __m256i qba = _mm256_set1_epi32(static_cast<int>(baWords[k]));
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

TK_AVX2 uint32_t PaletteIndices(const Bc7Pixels& px, const uint8_t (*palette)[4], int count, uint32_t mask,
                                uint8_t indices[16]) {
    uint32_t rg[16], ba[16];
    for (int k = 0; k < count; ++k) {
        rg[k] = palette[k][0] | static_cast<uint32_t>(palette[k][1]) << 16;
        ba[k] = palette[k][2] | static_cast<uint32_t>(palette[k][3]) << 16;
    }
    return WordIndices(px, rg, ba, count, mask, indices);
}

// Sums of the eight 32-bit lanes of each of nine vectors.
TK_AVX2 inline void Reduce9(const __m256i v[9], int32_t out[9]) {
    for (int g = 0; g < 2; ++g) {
        const __m256i* q = v + 4 * g;
        const __m256i x = _mm256_hadd_epi32(_mm256_hadd_epi32(q[0], q[1]), _mm256_hadd_epi32(q[2], q[3]));
        const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * g), s);
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v[8]), _mm256_extracti128_si256(v[8], 1));
    s = _mm_hadd_epi32(s, s);
    s = _mm_hadd_epi32(s, s);
    out[8] = _mm_cvtsi128_si32(s);
}

struct Mode6Ops {
    TK_AVX2 static void Load(const uint8_t rgba[64], mode6::Pixels* px) {
        constexpr char z = -128;  // a zero byte
        const __m256i rgMask = _mm256_setr_epi8(0, z, 1, z, 4, z, 5, z, 8, z, 9, z, 12, z, 13, z,  //
                                                0, z, 1, z, 4, z, 5, z, 8, z, 9, z, 12, z, 13, z);
        const __m256i baMask = _mm256_setr_epi8(2, z, z, z, 6, z, z, z, 10, z, z, z, 14, z, z, z,  //
                                                2, z, z, z, 6, z, z, z, 10, z, z, z, 14, z, z, z);
        const __m256i planeMask = _mm256_setr_epi8(0, z, 4, z, 8, z, 12, z, 1, z, 5, z, 9, z, 13, z,  //
                                                   0, z, 4, z, 8, z, 12, z, 1, z, 5, z, 9, z, 13, z);
        const __m256i blueMask = _mm256_setr_epi8(2, z, 6, z, 10, z, 14, z, z, z, z, z, z, z, z, z,  //
                                                  2, z, 6, z, 10, z, 14, z, z, z, z, z, z, z, z, z);
        for (int j = 0; j < 2; ++j) {
            const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba) + j);
            _mm256_store_si256(reinterpret_cast<__m256i*>(px->laid.rg) + j, _mm256_shuffle_epi8(q, rgMask));
            _mm256_store_si256(reinterpret_cast<__m256i*>(px->laid.ba) + j, _mm256_shuffle_epi8(q, baMask));
            // Per 128-bit half: red and green of its four pixels; gathered to red 0-7, green 0-7.
            const __m256i rg = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(q, planeMask), 0xD8);
            const __m256i b = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(q, blueMask), 0x08);
            _mm_store_si128(reinterpret_cast<__m128i*>(px->r + 8 * j), _mm256_castsi256_si128(rg));
            _mm_store_si128(reinterpret_cast<__m128i*>(px->g + 8 * j), _mm256_extracti128_si256(rg, 1));
            _mm_store_si128(reinterpret_cast<__m128i*>(px->b + 8 * j), _mm256_castsi256_si128(b));
        }
    }
    TK_AVX2 static void Moments(const mode6::Pixels& px, int32_t m[9]) {
        const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.r));
        const __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.g));
        const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.b));
        const __m256i one = _mm256_set1_epi16(1);
        const __m256i v[9] = {_mm256_madd_epi16(r, one), _mm256_madd_epi16(g, one), _mm256_madd_epi16(b, one),
                              _mm256_madd_epi16(r, r),   _mm256_madd_epi16(r, g),   _mm256_madd_epi16(r, b),
                              _mm256_madd_epi16(g, g),   _mm256_madd_epi16(g, b),   _mm256_madd_epi16(b, b)};
        Reduce9(v, m);
    }
    TK_AVX2 static void Project(const mode6::Pixels& px, const float mean[3], const float axis[3], float t[16]) {
        const int16_t* planes[3] = {px.r, px.g, px.b};
        for (int half = 0; half < 2; ++half) {
            __m256 c[3];
            for (int k = 0; k < 3; ++k) {
                const __m128i q = _mm_load_si128(reinterpret_cast<const __m128i*>(planes[k] + 8 * half));
                c[k] = _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(q)), _mm256_set1_ps(mean[k])),
                                     _mm256_set1_ps(axis[k]));
            }
            _mm256_store_ps(t + 8 * half, _mm256_add_ps(_mm256_add_ps(c[0], c[1]), c[2]));
        }
    }
    TK_AVX2 static void Along(const float t[16], float tlo, float scale, uint8_t along[16]) {
        __m256i w[2];
        for (int half = 0; half < 2; ++half) {
            const __m256 x = _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(t + 8 * half), _mm256_set1_ps(tlo)), _mm256_set1_ps(scale));
            w[half] = _mm256_min_epi32(_mm256_max_epi32(_mm256_cvtps_epi32(x), _mm256_setzero_si256()), _mm256_set1_epi32(64));
        }
        const __m256i w16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(w[0], w[1]), 0xD8);
        __m256i index = _mm256_setzero_si256();
        for (int16_t step : mode6::kIndexSteps) index = _mm256_sub_epi16(index, _mm256_cmpgt_epi16(w16, _mm256_set1_epi16(step)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(along),
                         _mm_packus_epi16(_mm256_castsi256_si128(index), _mm256_extracti128_si256(index, 1)));
    }
    TK_AVX2 static void WeightSums(const mode6::Pixels& px, const uint8_t indices[16], mode6::Sums* s) {
        const __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBc7Weights4));
        const __m256i w = _mm256_cvtepu8_epi16(
            _mm_shuffle_epi8(table, _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices))));
        const __m256i v = _mm256_sub_epi16(_mm256_set1_epi16(64), w);
        const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.r));
        const __m256i g = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.g));
        const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(px.b));
        const __m256i q[9] = {_mm256_madd_epi16(v, r), _mm256_madd_epi16(v, g), _mm256_madd_epi16(v, b),
                              _mm256_madd_epi16(w, r), _mm256_madd_epi16(w, g), _mm256_madd_epi16(w, b),
                              _mm256_madd_epi16(v, v), _mm256_madd_epi16(v, w), _mm256_madd_epi16(w, w)};
        int32_t out[9];
        Reduce9(q, out);
        for (int c = 0; c < 3; ++c) s->t0[c] = out[c], s->t1[c] = out[3 + c];
        s->s00 = out[6], s->s01 = out[7], s->s11 = out[8];
    }
    // The palette is built in registers, sixteen weights at once.
    TK_AVX2 static uint32_t Nearest(const Bc7Pixels& laid, const int16_t ends[2][3], uint8_t indices[16]) {
        const __m256i w = _mm256_setr_epi16(0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64);
        const __m256i v = _mm256_sub_epi16(_mm256_set1_epi16(64), w);
        __m256i p[3];
        for (int c = 0; c < 3; ++c) {
            const __m256i mix = _mm256_add_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(ends[0][c])),
                                                 _mm256_mullo_epi16(w, _mm256_set1_epi16(ends[1][c])));
            p[c] = _mm256_srli_epi16(_mm256_add_epi16(mix, _mm256_set1_epi16(32)), 6);
        }
        // Unpacking works within 128-bit halves: entries 0-3 and 8-11 low, 4-7 and 12-15 high.
        const __m256i rgLow = _mm256_unpacklo_epi16(p[0], p[1]), rgHigh = _mm256_unpackhi_epi16(p[0], p[1]);
        const __m256i bLow = _mm256_unpacklo_epi16(p[2], _mm256_setzero_si256());
        const __m256i bHigh = _mm256_unpackhi_epi16(p[2], _mm256_setzero_si256());
        alignas(32) uint32_t rg[16], ba[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(rg), _mm256_permute2x128_si256(rgLow, rgHigh, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(rg + 8), _mm256_permute2x128_si256(rgLow, rgHigh, 0x31));
        _mm256_store_si256(reinterpret_cast<__m256i*>(ba), _mm256_permute2x128_si256(bLow, bHigh, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(ba + 8), _mm256_permute2x128_si256(bLow, bHigh, 0x31));
        return WordIndices(laid, rg, ba, 16, 0xFFFF, indices);
    }
};

TK_AVX2 uint32_t Mode6Opaque(const uint8_t rgba[64], uint8_t out[16]) { return mode6::Mode6Fit<Mode6Ops>(rgba, out); }

}  // namespace

const Bc7Kernels kBc7Avx2Kernels = {&PaletteIndices, &Mode6Opaque};

}  // namespace bc
