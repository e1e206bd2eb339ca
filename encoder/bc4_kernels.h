// The steps of the BC4 high fit (bc4_fit.cpp), in one scalar and two SIMD versions (SSE4.1, AVX2)
// that give identical results: integer steps, and a least-squares solve whose float steps are the
// same on every path. A pair (a0, a1) is scored without looking at its palette entry by entry:
// each value's place among the entries comes from one division, so sixteen pairs (one 16-bit lane
// each) take one pass over the values.
#pragma once

#include <cstdint>

#include "platform/simd_path.h"

namespace bc {

// The sixteen values of one channel of a block, with what every pair's score reads of each.
struct alignas(32) Bc4Values {
    uint16_t v[16];
    uint16_t eightKey[16];  // 7 v + 6
    uint16_t sixKey[16];    // 5 v + 4
    uint16_t fixedGap[16];  // min(v, 255 - v): the distance to the six-value mode's 0 or 255
    uint16_t nearEight[16]; // 7 v + 128
    uint16_t nearSix[16];   // 5 v + 128
    uint8_t bytes[16];      // v
    uint16_t sum;           // of v
    int lo, hi;             // least and greatest v
};

// Pairs scored in one call: 16 lanes of eight-value pairs, or 32 with sixteen six-value ones after.
inline constexpr int kBc4Lanes = 32;

struct alignas(32) Bc4Pairs {
    uint8_t a0[kBc4Lanes], a1[kBc4Lanes];
};

struct alignas(32) Bc4Scored {
    Bc4Pairs pairs;
    uint16_t errors[kBc4Lanes];
};

// The values sorted, with what choosing the inner ranges of six values reads: the squared errors
// of the values below each to 0 and of those above each to 255, and which may start or end a range
// (a value whose lesser neighbour is nearer 0 than to it, or whose greater one nearer 255; the
// least and the greatest always).
struct Bc4Sorted {
    uint8_t s[16];
    int32_t below[17];  // values 0 .. i - 1 to 0
    int32_t above[16];  // values i + 1 .. 15 to 255
    uint32_t firsts, lasts;  // bit i: value i may start, or end, a range
};

// floor(65536 / d) for d of 2 and up, 65535 for 1 and 0 for 0.
struct Bc4Reciprocals {
    uint16_t of[256];
};
constexpr Bc4Reciprocals MakeBc4Reciprocals() {
    Bc4Reciprocals r{};
    for (int d = 1; d < 256; ++d) r.of[d] = static_cast<uint16_t>(d == 1 ? 65535 : 65536 / d);
    return r;
}
inline constexpr Bc4Reciprocals kBc4Reciprocals = MakeBc4Reciprocals();

// Per pair, with lo and d its lesser end and span, K = 7 for eight values (a0 > a1) or 5 for six:
// the entries in order from lo are f_t = lo + floor(t d / K), t = 0..K (and 0 and 255 for six).
// A value v (x = v - lo) lies between f_j and f_j+1, j = (n * M) >> 16 with n = K x + K - 1 held to
// [0, K d - 1] (K when d = 1) and M = floor(65536 / d) (65535 when d = 1, 0 when d = 0); its place
// t is j or j + 1, whichever is nearer (j on a tie), and for six values it goes to 0 or 255 instead
// when that is strictly nearer. That j is floor(n / d), or one less only where v sits on f_j, so
// the distance is exact. Where pairs are ranked, the lesser error wins, then the earlier lane
// (a set's lanes in order, sets in the order given).
struct Bc4Kernels {
    // One channel (0 red, 1 green) of sixteen RGBA pixels: bytes, lo and hi.
    void (*load)(const uint8_t rgba[64], int channel, Bc4Values* values);
    // The rest of the values' fields, which scoring reads.
    void (*prepare)(Bc4Values* values);
    // The loaded values sorted, and what choosing the six-value ranges reads of them.
    void (*sort)(const Bc4Values& values, Bc4Sorted* sorted);
    // The lanes' starts (bc4_starts.h): eight values about lo and hi, and with sixRanges (inner
    // ranges, the likelier first; one or two) six values about those too.
    void (*starts)(int lo, int hi, const int sixRanges[2][2], int sixCount, Bc4Pairs* starts);
    // The squared error of each pair over the sixteen values, held to 65535; rounded: by the places
    // pairRefits reads.
    void (*pairErrors)(const Bc4Values& values, int lanes, bool rounded, Bc4Scored* set);
    // Each pair's least-squares refit, and its error by the places the refit reads, which round
    // (as ties go, up) to the nearest of the ideal entries lo + t d / K: t = (n * M) >> 16 with
    // n = K x + ceil(d / 2) held to [0, K d + ceil(d / 2)], a little above the exact error where
    // a value lies near the middle between two entries. The refit is the ends in the pair's own
    // mode that best fit the values on their places, those on 0 or 255 left out: with n values,
    // St, Stt, Sv and Stv the sums of t, t^2, v and t v, D = n Stt - St^2, lo = (Sv Stt - St Stv)
    // / D + 0.3 (the entries' rounding down costs them 3/7 or 2/5 of a unit on the mean) and step
    // = (n Stv - St Sv) / D in float through one reciprocal of D, each of lo and lo + K step held
    // to 0..255 and rounded to the nearest (even); eight values keep a1 = min(lo, 254) and a0 =
    // max(hi, a1 + 1), six a0 = lo and a1 = max(hi, lo). A pair whose places give no fit (D = 0)
    // is its own refit.
    void (*pairRefits)(const Bc4Values& values, int lanes, Bc4Scored* starts, Bc4Pairs* refits);
    // For each group of sixteen lanes: the best pair of the group's starts and refits, and the
    // best of the rest with that pair's lanes taken as 65535; lanes 0-7 of the group in near the
    // first's neighbours (a0 +1, -1, a1 +1, -1, both +1, both -1, +1 -1, -1 +1) and lanes 8-15
    // the second's, each left as its pair where it would leave the pair's mode or 0..255. Returns
    // the best of the groups' firsts (the earlier group on a tie) as error << 16 | a0 << 8 | a1.
    uint32_t (*neighbours)(const Bc4Scored& starts, const Bc4Scored& refits, int lanes, Bc4Pairs* near);
    // The best of the lanes of near and of best (as neighbours returns it, which wins ties), as
    // a0 << 8 | a1.
    int (*best)(const Bc4Scored& near, int lanes, uint32_t best);
    // The BC4 block of one pair (dxt::PackAlphaBlock), each value's index by its place above, from
    // the loaded bytes alone.
    void (*block)(const Bc4Values& values, int a0, int a1, uint8_t out[8]);
};

const Bc4Kernels& Bc4KernelsFor(dxt::SimdPath path);  // the AVX-512 path takes the AVX2 kernels

extern const Bc4Kernels kBc4ScalarKernels;
extern const Bc4Kernels kBc4Sse41Kernels;
extern const Bc4Kernels kBc4Avx2Kernels;

}  // namespace bc
