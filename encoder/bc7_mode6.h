// The low setting's fit of an opaque block (alpha 255 throughout, not one colour) in mode 6: the
// principal axis of the colours by six power-iteration steps on their covariance, each pixel's
// place along it as a 4-bit index, the least-squares ends for those indices quantised channel by
// channel (the nearest code either side, whichever pair fits best), the nearest palette entry of
// each pixel, then, above a small error, up to three least-squares refits for the indices found
// while each lowers the error. p-bits are 1 and alpha codes 127, so alpha decodes 255.
// Mode6Fit<Ops> is the whole fit over one SIMD path's sixteen-pixel loops (Ops); the float steps
// run in the same order on every path and the loops are exact, so the bytes never depend on the
// path. Returns the squared RGB error.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "encoder/bc7_kernels.h"
#include "encoder/bc7_tables.h"

namespace bc::mode6 {

// The colours as planes (pixel order) and laid for the palette search (alpha 0 in both).
struct alignas(32) Pixels {
    int16_t r[16], g[16], b[16];
    Bc7Pixels laid;
};

// Weight sums under a set of indices (w the weight, v = 64 - w), from which the least-squares ends
// and the squared error of any pair of ends follow.
struct Sums {
    int32_t s00 = 0, s01 = 0, s11 = 0, t0[3] = {0, 0, 0}, t1[3] = {0, 0, 0};
};

// Ops provides, over the sixteen pixels:
//   Load(rgba, px): the Pixels of sixteen RGBA pixels.
//   Moments(px, m): m[0..2] sums of r, g, b; m[3..8] sums of rr, rg, rb, gg, gb, bb.
//   Project(px, mean, axis, t): t[i] = ((r - mean0) * axis0 + (g - mean1) * axis1) + (b - mean2) * axis2.
//   Along(t, tlo, scale, along): as mode6::Along.
//   WeightSums(px, indices, sums): Sums under kBc7Weights4.
//   Nearest(laid, ends, indices): each pixel's nearest of the 16 colours between two ends (ties to the
//   lower index), and the summed squared error.

// Fits whose error is at most this (about 2 per pixel and channel) are not refitted; at most
// kRefits refits.
constexpr uint32_t kRefitFrom = 96;
constexpr int kRefits = 3;

// The 4-bit index whose weight lies nearest each weight 0-64 (the lower on ties).
struct NearestIndex {
    uint8_t index[65] = {};
    constexpr NearestIndex() {
        for (int w = 0; w <= 64; ++w) {
            int best = 0;
            for (int k = 1; k < 16; ++k) {
                const int d = kBc7Weights4[k] - w, bd = kBc7Weights4[best] - w;
                if ((d < 0 ? -d : d) < (bd < 0 ? -bd : bd)) best = k;
            }
            index[w] = static_cast<uint8_t>(best);
        }
    }
};
inline constexpr NearestIndex kNearestIndex{};

// The same as a count: the index of weight w is the number of these that w exceeds.
inline constexpr int16_t kIndexSteps[15] = {2, 6, 11, 15, 19, 23, 28, 32, 36, 40, 45, 49, 53, 57, 62};
constexpr bool StepsMatch() {
    for (int w = 0; w <= 64; ++w) {
        int n = 0;
        for (int16_t step : kIndexSteps) n += w > step;
        if (n != kNearestIndex.index[w]) return false;
    }
    return true;
}
static_assert(StepsMatch());

// Each pixel's index for its place along the axis: weight (t - tlo) * scale rounded (to even)
// and held to 0-64.
inline void Along(const float t[16], float tlo, float scale, uint8_t along[16]) {
    for (int i = 0; i < 16; ++i) {
        along[i] = kNearestIndex.index[std::clamp(static_cast<int>(std::lrint((t[i] - tlo) * scale)), 0, 64)];
    }
}

// The scalar Load; SIMD paths shuffle in registers to the same layout.
inline void Load(const uint8_t rgba[64], Pixels* px) {
    for (int i = 0; i < 16; ++i) {
        px->r[i] = rgba[4 * i], px->g[i] = rgba[4 * i + 1], px->b[i] = rgba[4 * i + 2];
        px->laid.rg[2 * i] = px->r[i], px->laid.rg[2 * i + 1] = px->g[i];
        px->laid.ba[2 * i] = px->b[i], px->laid.ba[2 * i + 1] = 0;
    }
}

// Ends minimising the squared error under the sums' indices; false if the indices are all one.
inline bool LeastSquares(const Sums& p, float lo[3], float hi[3]) {
    const int64_t det = static_cast<int64_t>(p.s00) * p.s11 - static_cast<int64_t>(p.s01) * p.s01;
    if (det == 0) return false;
    const double scale = 64.0 / static_cast<double>(det);
    for (int c = 0; c < 3; ++c) {
        const int64_t l = static_cast<int64_t>(p.s11) * p.t0[c] - static_cast<int64_t>(p.s01) * p.t1[c];
        const int64_t h = static_cast<int64_t>(p.s00) * p.t1[c] - static_cast<int64_t>(p.s01) * p.t0[c];
        lo[c] = static_cast<float>(std::clamp(static_cast<double>(l) * scale, 0.0, 255.0));
        hi[c] = static_cast<float>(std::clamp(static_cast<double>(h) * scale, 0.0, 255.0));
    }
    return true;
}

// 7-bit code under p-bit 1 (value 2c + 1) nearest an 8-bit value, the lower on ties.
inline int Code(int v) { return std::max(v - 1, 0) >> 1; }
inline int Value(int code) { return 2 * code + 1; }

// Each channel's codes: the nearest to each end and the next one on the other side of it, the
// pair that fits the pixels best under the sums' indices.
inline void QuantisePair(const float lo[3], const float hi[3], const Sums& p, int code[2][3]) {
    for (int c = 0; c < 3; ++c) {
        int codes[2][2];
        const float target[2] = {lo[c], hi[c]};
        for (int e = 0; e < 2; ++e) {
            const int near = Code(static_cast<int>(std::lrint(target[e])));
            const bool below = static_cast<float>(Value(near)) < target[e];
            codes[e][0] = near, codes[e][1] = std::clamp(near + (below ? 1 : -1), 0, 127);
        }
        int64_t bestError = INT64_MAX;
        for (int k = 0; k < 4; ++k) {
            const int c0 = codes[0][k >> 1], c1 = codes[1][k & 1];
            const int64_t e0 = Value(c0), e1 = Value(c1);
            const int64_t error = (p.s00 * e0 + 2 * p.s01 * e1) * e0 + p.s11 * e1 * e1 - 128 * (p.t0[c] * e0 + p.t1[c] * e1);
            if (error < bestError) bestError = error, code[0][c] = c0, code[1][c] = c1;
        }
    }
}

inline void QuantiseNearest(const float lo[3], const float hi[3], int code[2][3]) {
    for (int c = 0; c < 3; ++c) {
        code[0][c] = Code(static_cast<int>(std::lrint(lo[c])));
        code[1][c] = Code(static_cast<int>(std::lrint(hi[c])));
    }
}

inline void Square(const float m[3][3], float out[3][3]) {
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) out[a][b] = (m[a][0] * m[0][b] + m[a][1] * m[1][b]) + m[a][2] * m[2][b];
    }
}

inline void Apply(const float m[3][3], const float v[3], float out[3]) {
    for (int a = 0; a < 3; ++a) out[a] = (m[a][0] * v[0] + m[a][1] * v[1]) + m[a][2] * v[2];
}

struct Fit {
    int code[2][3];
    alignas(16) uint8_t indices[16];
    uint32_t error = ~0u;
};

template <class Ops>
inline void Score(const Pixels& px, Fit* f) {
    int16_t ends[2][3];
    for (int e = 0; e < 2; ++e) {
        for (int c = 0; c < 3; ++c) ends[e][c] = static_cast<int16_t>(Value(f->code[e][c]));
    }
    f->error = Ops::Nearest(px.laid, ends, f->indices);
}

// Mode 6 with both p-bits 1 and alpha codes 127; the anchor (pixel 0) index keeps its top bit clear
// by swapping the ends and mirroring the indices.
inline void Pack(const Fit& f, uint8_t out[16]) {
    int code[2][3];
    std::memcpy(code, f.code, sizeof code);
    uint8_t idx[16];
    std::memcpy(idx, f.indices, 16);
    if (idx[0] > 7) {
        for (int c = 0; c < 3; ++c) std::swap(code[0][c], code[1][c]);
        for (uint8_t& i : idx) i = static_cast<uint8_t>(15 - i);
    }
    uint64_t lo = 1u << 6;
    int at = 7;
    for (int c = 0; c < 3; ++c) {
        for (int e = 0; e < 2; ++e, at += 7) lo |= static_cast<uint64_t>(code[e][c]) << at;
    }
    lo |= static_cast<uint64_t>(127) << 49 | static_cast<uint64_t>(127) << 56 | uint64_t{1} << 63;
    uint64_t hi = 1 | static_cast<uint64_t>(idx[0]) << 1;
    for (int i = 1; i < 16; ++i) hi |= static_cast<uint64_t>(idx[i]) << (4 * i);
    std::memcpy(out, &lo, 8);
    std::memcpy(out + 8, &hi, 8);
}

template <class Ops>
inline uint32_t Mode6Fit(const uint8_t rgba[64], uint8_t out[16]) {
    Pixels px;
    Ops::Load(rgba, &px);
    int32_t m[9];
    Ops::Moments(px, m);
    constexpr float kInv = 1.0f / 16.0f;
    float mean[3], cov[3][3];
    constexpr int kAt[3][3] = {{3, 4, 5}, {4, 6, 7}, {5, 7, 8}};
    for (int a = 0; a < 3; ++a) mean[a] = static_cast<float>(m[a]) * kInv;
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            cov[a][b] = static_cast<float>(m[kAt[a][b]]) - static_cast<float>(m[a]) * static_cast<float>(m[b]) * kInv;
        }
    }
    // Six power-iteration steps as cov^2 and cov^4 (of cov over its trace, which keeps them in
    // range): two short chains of products in place of six steps one after another.
    int widest = 0;
    for (int c = 1; c < 3; ++c) {
        if (cov[c][c] > cov[widest][widest]) widest = c;
    }
    const float trace = cov[0][0] + cov[1][1] + cov[2][2];
    const float norm = trace > 0 ? 1.0f / trace : 0.0f;
    float c1[3][3], c2[3][3], c4[3][3];
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) c1[a][b] = cov[a][b] * norm;
    }
    Square(c1, c2);
    Square(c2, c4);
    float u[3], v[3];
    Apply(c2, c1[widest], u);
    Apply(c4, u, v);
    const float vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    float axis[3] = {0, 0, 0};
    if (vv > 0) {
        const float unit = 1.0f / std::sqrt(vv);
        for (int c = 0; c < 3; ++c) axis[c] = v[c] * unit;
    }
    alignas(32) float t[16];
    Ops::Project(px, mean, axis, t);
    float tlo = t[0], thi = t[0];
    for (int i = 1; i < 16; ++i) tlo = std::min(tlo, t[i]), thi = std::max(thi, t[i]);
    alignas(16) uint8_t along[16] = {};
    if (thi > tlo) {
        Ops::Along(t, tlo, 64.0f / (thi - tlo), along);
    }
    Fit best;
    float lo[3], hi[3];
    Sums sums;
    Ops::WeightSums(px, along, &sums);
    if (LeastSquares(sums, lo, hi)) {
        QuantisePair(lo, hi, sums, best.code);
    } else {
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::clamp(mean[c] + tlo * axis[c], 0.0f, 255.0f);
            hi[c] = std::clamp(mean[c] + thi * axis[c], 0.0f, 255.0f);
        }
        QuantiseNearest(lo, hi, best.code);
    }
    Score<Ops>(px, &best);
    for (int pass = 0; pass < kRefits && best.error > kRefitFrom; ++pass) {
        Ops::WeightSums(px, best.indices, &sums);
        if (!LeastSquares(sums, lo, hi)) break;
        Fit f;
        QuantisePair(lo, hi, sums, f.code);
        if (std::memcmp(f.code, best.code, sizeof f.code) == 0) break;  // the same ends score the same
        Score<Ops>(px, &f);
        if (f.error >= best.error) break;
        best = f;
    }
    Pack(best, out);
    return best.error;
}

}  // namespace bc::mode6
