// SSE4.1 kernels; compiled for SSE4.1 only inside these functions, called only where it runs.
#include <immintrin.h>

#include "encoder/bc7_kernels.h"
#include "encoder/bc7_mode6.h"

namespace bc {
namespace {

#define TK_SSE41 __attribute__((target("sse4.1")))

// PaletteIndices over the palette as 32-bit words: red | green << 16, blue | alpha << 16.
TK_SSE41 inline uint32_t WordIndices(const Bc7Pixels& px, const uint32_t* rgWords, const uint32_t* baWords, int count,
                                     uint32_t mask, uint8_t indices[16]) {
    __m128i rg[4], ba[4], best[4], bestIndex[4];
    for (int part = 0; part < 4; ++part) {
        rg[part] = _mm_load_si128(reinterpret_cast<const __m128i*>(px.rg) + part);
        ba[part] = _mm_load_si128(reinterpret_cast<const __m128i*>(px.ba) + part);
        best[part] = _mm_set1_epi32(0x7FFFFFFF);
        bestIndex[part] = _mm_setzero_si128();
    }
    for (int k = 0; k < count; ++k) {
        const __m128i qrg = _mm_set1_epi32(static_cast<int>(rgWords[k]));
        const __m128i qba = _mm_set1_epi32(static_cast<int>(baWords[k]));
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

TK_SSE41 uint32_t PaletteIndices(const Bc7Pixels& px, const uint8_t (*palette)[4], int count, uint32_t mask,
                                 uint8_t indices[16]) {
    uint32_t rg[16], ba[16];
    for (int k = 0; k < count; ++k) {
        rg[k] = palette[k][0] | static_cast<uint32_t>(palette[k][1]) << 16;
        ba[k] = palette[k][2] | static_cast<uint32_t>(palette[k][3]) << 16;
    }
    return WordIndices(px, rg, ba, count, mask, indices);
}

// Sums of the four 32-bit lanes of each of nine vectors.
TK_SSE41 inline void Reduce9(const __m128i v[9], int32_t out[9]) {
    for (int g = 0; g < 2; ++g) {
        const __m128i* q = v + 4 * g;
        const __m128i x = _mm_hadd_epi32(_mm_hadd_epi32(q[0], q[1]), _mm_hadd_epi32(q[2], q[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * g), x);
    }
    __m128i s = _mm_hadd_epi32(v[8], v[8]);
    s = _mm_hadd_epi32(s, s);
    out[8] = _mm_cvtsi128_si32(s);
}

struct Mode6Ops {
    TK_SSE41 static void Load(const uint8_t rgba[64], mode6::Pixels* px) {
        constexpr char z = -128;  // a zero byte
        const __m128i rgMask = _mm_setr_epi8(0, z, 1, z, 4, z, 5, z, 8, z, 9, z, 12, z, 13, z);
        const __m128i baMask = _mm_setr_epi8(2, z, z, z, 6, z, z, z, 10, z, z, z, 14, z, z, z);
        const __m128i rMask = _mm_setr_epi8(0, z, 4, z, 8, z, 12, z, z, z, z, z, z, z, z, z);
        const __m128i gMask = _mm_setr_epi8(1, z, 5, z, 9, z, 13, z, z, z, z, z, z, z, z, z);
        const __m128i bMask = _mm_setr_epi8(2, z, 6, z, 10, z, 14, z, z, z, z, z, z, z, z, z);
        for (int j = 0; j < 4; ++j) {
            const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba) + j);
            _mm_store_si128(reinterpret_cast<__m128i*>(px->laid.rg) + j, _mm_shuffle_epi8(q, rgMask));
            _mm_store_si128(reinterpret_cast<__m128i*>(px->laid.ba) + j, _mm_shuffle_epi8(q, baMask));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(px->r + 4 * j), _mm_shuffle_epi8(q, rMask));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(px->g + 4 * j), _mm_shuffle_epi8(q, gMask));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(px->b + 4 * j), _mm_shuffle_epi8(q, bMask));
        }
    }
    TK_SSE41 static void Moments(const mode6::Pixels& px, int32_t m[9]) {
        const __m128i one = _mm_set1_epi16(1);
        __m128i v[9];
        for (int half = 0; half < 2; ++half) {
            const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(px.r + 8 * half));
            const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(px.g + 8 * half));
            const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(px.b + 8 * half));
            const __m128i q[9] = {_mm_madd_epi16(r, one), _mm_madd_epi16(g, one), _mm_madd_epi16(b, one),
                                  _mm_madd_epi16(r, r),   _mm_madd_epi16(r, g),   _mm_madd_epi16(r, b),
                                  _mm_madd_epi16(g, g),   _mm_madd_epi16(g, b),   _mm_madd_epi16(b, b)};
            for (int k = 0; k < 9; ++k) v[k] = half ? _mm_add_epi32(v[k], q[k]) : q[k];
        }
        Reduce9(v, m);
    }
    TK_SSE41 static void Project(const mode6::Pixels& px, const float mean[3], const float axis[3], float t[16]) {
        const int16_t* planes[3] = {px.r, px.g, px.b};
        for (int quarter = 0; quarter < 4; ++quarter) {
            __m128 c[3];
            for (int k = 0; k < 3; ++k) {
                const __m128i q = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(planes[k] + 4 * quarter));
                c[k] = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(_mm_cvtepi16_epi32(q)), _mm_set1_ps(mean[k])),
                                  _mm_set1_ps(axis[k]));
            }
            _mm_store_ps(t + 4 * quarter, _mm_add_ps(_mm_add_ps(c[0], c[1]), c[2]));
        }
    }
    TK_SSE41 static void Along(const float t[16], float tlo, float scale, uint8_t along[16]) {
        __m128i w[4];
        for (int quarter = 0; quarter < 4; ++quarter) {
            const __m128 x = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(t + 4 * quarter), _mm_set1_ps(tlo)), _mm_set1_ps(scale));
            w[quarter] = _mm_min_epi32(_mm_max_epi32(_mm_cvtps_epi32(x), _mm_setzero_si128()), _mm_set1_epi32(64));
        }
        __m128i index[2];
        for (int half = 0; half < 2; ++half) {
            const __m128i w16 = _mm_packs_epi32(w[2 * half], w[2 * half + 1]);
            index[half] = _mm_setzero_si128();
            for (int16_t step : mode6::kIndexSteps) index[half] = _mm_sub_epi16(index[half], _mm_cmpgt_epi16(w16, _mm_set1_epi16(step)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(along), _mm_packus_epi16(index[0], index[1]));
    }
    TK_SSE41 static void WeightSums(const mode6::Pixels& px, const uint8_t indices[16], mode6::Sums* s) {
        const __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBc7Weights4));
        const __m128i w8 = _mm_shuffle_epi8(table, _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices)));
        __m128i q[9];
        for (int half = 0; half < 2; ++half) {
            const __m128i w = _mm_cvtepu8_epi16(half ? _mm_srli_si128(w8, 8) : w8);
            const __m128i v = _mm_sub_epi16(_mm_set1_epi16(64), w);
            const __m128i r = _mm_load_si128(reinterpret_cast<const __m128i*>(px.r + 8 * half));
            const __m128i g = _mm_load_si128(reinterpret_cast<const __m128i*>(px.g + 8 * half));
            const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(px.b + 8 * half));
            const __m128i p[9] = {_mm_madd_epi16(v, r), _mm_madd_epi16(v, g), _mm_madd_epi16(v, b),
                                  _mm_madd_epi16(w, r), _mm_madd_epi16(w, g), _mm_madd_epi16(w, b),
                                  _mm_madd_epi16(v, v), _mm_madd_epi16(v, w), _mm_madd_epi16(w, w)};
            for (int k = 0; k < 9; ++k) q[k] = half ? _mm_add_epi32(q[k], p[k]) : p[k];
        }
        int32_t out[9];
        Reduce9(q, out);
        for (int c = 0; c < 3; ++c) s->t0[c] = out[c], s->t1[c] = out[3 + c];
        s->s00 = out[6], s->s01 = out[7], s->s11 = out[8];
    }
    // The palette is built in registers, eight weights at a time.
    TK_SSE41 static uint32_t Nearest(const Bc7Pixels& laid, const int16_t ends[2][3], uint8_t indices[16]) {
        alignas(16) uint32_t rg[16], ba[16];
        for (int half = 0; half < 2; ++half) {
            const __m128i w = half ? _mm_setr_epi16(34, 38, 43, 47, 51, 55, 60, 64) : _mm_setr_epi16(0, 4, 9, 13, 17, 21, 26, 30);
            const __m128i v = _mm_sub_epi16(_mm_set1_epi16(64), w);
            __m128i p[3];
            for (int c = 0; c < 3; ++c) {
                const __m128i mix = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(ends[0][c])),
                                                  _mm_mullo_epi16(w, _mm_set1_epi16(ends[1][c])));
                p[c] = _mm_srli_epi16(_mm_add_epi16(mix, _mm_set1_epi16(32)), 6);
            }
            __m128i* q = reinterpret_cast<__m128i*>(rg + 8 * half);
            __m128i* b = reinterpret_cast<__m128i*>(ba + 8 * half);
            _mm_store_si128(q, _mm_unpacklo_epi16(p[0], p[1]));
            _mm_store_si128(q + 1, _mm_unpackhi_epi16(p[0], p[1]));
            _mm_store_si128(b, _mm_unpacklo_epi16(p[2], _mm_setzero_si128()));
            _mm_store_si128(b + 1, _mm_unpackhi_epi16(p[2], _mm_setzero_si128()));
        }
        return WordIndices(laid, rg, ba, 16, 0xFFFF, indices);
    }
};

TK_SSE41 uint32_t Mode6Opaque(const uint8_t rgba[64], uint8_t out[16]) { return mode6::Mode6Fit<Mode6Ops>(rgba, out); }

}  // namespace

const Bc7Kernels kBc7Sse41Kernels = {&PaletteIndices, &Mode6Opaque};

}  // namespace bc
