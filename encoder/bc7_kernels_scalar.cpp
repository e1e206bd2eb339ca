#include "encoder/bc7_kernels.h"

#include "encoder/bc7_mode6.h"

namespace bc {
namespace {

uint32_t PaletteIndices(const Bc7Pixels& px, const uint8_t (*palette)[4], int count, uint32_t mask,
                        uint8_t indices[16]) {
    uint32_t total = 0;
    for (int i = 0; i < 16; ++i) {
        const int r = px.rg[2 * i], g = px.rg[2 * i + 1], b = px.ba[2 * i], a = px.ba[2 * i + 1];
        int best = 0x7FFFFFFF, bestIndex = 0;
        for (int k = 0; k < count; ++k) {
            const int dr = r - palette[k][0], dg = g - palette[k][1], db = b - palette[k][2], da = a - palette[k][3];
            const int e = dr * dr + dg * dg + db * db + da * da;
            if (e < best) best = e, bestIndex = k;
        }
        indices[i] = static_cast<uint8_t>(bestIndex);
        if (mask >> i & 1) total += static_cast<uint32_t>(best);
    }
    return total;
}

struct Mode6Ops {
    static void Load(const uint8_t rgba[64], mode6::Pixels* px) { mode6::Load(rgba, px); }
    static void Moments(const mode6::Pixels& px, int32_t m[9]) {
        std::memset(m, 0, 9 * sizeof m[0]);
        for (int i = 0; i < 16; ++i) {
            const int r = px.r[i], g = px.g[i], b = px.b[i];
            m[0] += r, m[1] += g, m[2] += b;
            m[3] += r * r, m[4] += r * g, m[5] += r * b, m[6] += g * g, m[7] += g * b, m[8] += b * b;
        }
    }
    static void Project(const mode6::Pixels& px, const float mean[3], const float axis[3], float t[16]) {
        for (int i = 0; i < 16; ++i) {
            t[i] = ((static_cast<float>(px.r[i]) - mean[0]) * axis[0] + (static_cast<float>(px.g[i]) - mean[1]) * axis[1]) +
                   (static_cast<float>(px.b[i]) - mean[2]) * axis[2];
        }
    }
    static void Along(const float t[16], float tlo, float scale, uint8_t along[16]) { mode6::Along(t, tlo, scale, along); }
    static void WeightSums(const mode6::Pixels& px, const uint8_t indices[16], mode6::Sums* s) {
        *s = {};
        for (int i = 0; i < 16; ++i) {
            const int w = kBc7Weights4[indices[i]], v = 64 - w;
            s->s00 += v * v, s->s01 += v * w, s->s11 += w * w;
            const int c[3] = {px.r[i], px.g[i], px.b[i]};
            for (int k = 0; k < 3; ++k) s->t0[k] += v * c[k], s->t1[k] += w * c[k];
        }
    }
    static uint32_t Nearest(const Bc7Pixels& laid, const int16_t ends[2][3], uint8_t indices[16]) {
        uint8_t palette[16][4];
        for (int k = 0; k < 16; ++k) {
            for (int c = 0; c < 3; ++c) palette[k][c] = static_cast<uint8_t>(Bc7Interpolate(ends[0][c], ends[1][c], kBc7Weights4[k]));
            palette[k][3] = 0;
        }
        return PaletteIndices(laid, palette, 16, 0xFFFF, indices);
    }
};

uint32_t Mode6Opaque(const uint8_t rgba[64], uint8_t out[16]) { return mode6::Mode6Fit<Mode6Ops>(rgba, out); }

}  // namespace

const Bc7Kernels kBc7ScalarKernels = {&PaletteIndices, &Mode6Opaque};

const Bc7Kernels& Bc7KernelsFor(dxt::SimdPath path) {
    switch (path) {
        case dxt::SimdPath::kAvx512:
        case dxt::SimdPath::kAvx2:
            return kBc7Avx2Kernels;
        case dxt::SimdPath::kSse41:
            return kBc7Sse41Kernels;
        case dxt::SimdPath::kScalar:
            break;
    }
    return kBc7ScalarKernels;
}

}  // namespace bc
