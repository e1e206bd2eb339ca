// Scalar kernels: the steps as bc4_kernels.h gives them, which every SIMD path matches.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "encoder/bc4_kernels.h"
#include "encoder/bc4_starts.h"
#include "encoder/dxt_block.h"

namespace bc {
namespace {

// One pair's constants, as every path's lanes hold them.
struct Lane {
    bool eight;
    int lo, d, k, m, nmax, c, half;
    // The pair (100, 30) gives lo 30, d 70, k 7, m 936, nmax 489 and half 35. Equal ends take the
    // six-value branch with d, m and nmax all 0, which puts every value at j = 0.
    explicit Lane(int a0, int a1) {
        eight = a0 > a1;
        lo = std::min(a0, a1), d = std::abs(a0 - a1), k = eight ? 7 : 5, c = eight ? 9363 : 13108;
        m = kBc4Reciprocals.of[d];
        nmax = d >= 2 ? k * d - 1 : d == 1 ? k : 0;
        half = (d + 1) / 2;
    }
};

// One value's place on the pair (0..K, or -1 for the six-value mode's 0 or 255) and distance.
struct Place {
    // A t of -1 leaves the value out of the sums in PairRefits and selects index 6 or 7 in Block.
    int t, distance;
};

// For the six-value pair (30, 80) and v = 10, n is held to 0, so j = 0, e1 = -20 and e2 = 30; the
// distance to the entries is 20. The value is only 10 from 0, so the result is {-1, 10}.
Place PlaceOf(const Bc4Values& px, int i, const Lane& l) {
    const int key = l.eight ? px.eightKey[i] : px.sixKey[i];
    const int n = std::min(std::max(key - l.k * l.lo, 0), l.nmax);
    const int j = (n * l.m) >> 16, jd = j * l.d;
    const int below = (jd * l.c) >> 16, above = ((jd + l.d) * l.c) >> 16;
    const int x = px.v[i] - l.lo, e1 = x - below, e2 = above - x;
    // Outside the span one of the two distances is negative and is the one that counts, so the
    // minimum is taken before the absolute value. Swapping the two would measure to the wrong
    // entry for values close outside a narrow span.
    const int e = std::abs(std::min(e1, e2));
    if (!l.eight && px.fixedGap[i] < e) return {-1, px.fixedGap[i]};
    return {j + (e2 < e1 ? 1 : 0), e};
}

// The place by rounding: n = K x + ceil(d / 2) held to [0, K d + ceil(d / 2)].
Place RoundedPlaceOf(const Bc4Values& px, int i, const Lane& l) {
    const int key = l.eight ? px.nearEight[i] : px.nearSix[i];
    // The 128 cancels the one inside the key and is kept to mirror the unsigned lanes. For the
    // pair (100, 30) and v = 57, n = 527 - 303 = 224 and t = 3.
    const int n = std::min(std::max(key - (l.k * l.lo + 128 - l.half), 0), l.k * l.d + l.half);
    const int t = (n * l.m) >> 16;
    const int e = std::abs(px.v[i] - l.lo - ((t * l.d * l.c) >> 16));
    if (!l.eight && px.fixedGap[i] < e) return {-1, px.fixedGap[i]};
    return {t, e};
}

uint16_t RoundedError(const Bc4Values& px, const Lane& l) {
    int total = 0;
    for (int i = 0; i < 16; ++i) {
        const int e = RoundedPlaceOf(px, i, l).distance;
        // Capping after each addition gives the same total as the saturating additions of the SIMD
        // lanes.
        total = std::min(total + e * e, 65535);
    }
    return static_cast<uint16_t>(total);
}

uint16_t Error(const Bc4Values& px, const Lane& l) {
    int total = 0;
    for (int i = 0; i < 16; ++i) {
        const int e = PlaceOf(px, i, l).distance;
        total = std::min(total + e * e, 65535);
    }
    return static_cast<uint16_t>(total);
}

// Multiplies by a weight in units of 1 / 32768, with 16384 added to round: a span of 200 and a
// weight of 8192, a quarter, give 50.
int Offset(int span, int16_t weight) { return (span * weight + 16384) >> 15; }
uint8_t Byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Eight-value lanes put a1 near lo and a0 near hi; six-value lanes put a0 at the lower end, since
// the order of the ends sets the mode. When lo equals hi the offsets are 0, so the ends come out
// equal and those lanes score as six-value pairs.
void Starts(int lo, int hi, const int sixRanges[2][2], int sixCount, Bc4Pairs* out) {
    const Bc4StartWeights& w = kBc4StartWeights;
    for (int n = 0; n < 16; ++n) {
        out->a1[n] = Byte(lo + Offset(hi - lo, w.lo[n]));
        out->a0[n] = Byte(hi - Offset(hi - lo, w.hi[n]));
    }
    // With a sixCount of 0, lanes 16 to 31 are left untouched and must not be scored. The second
    // range is read only when the count is 2.
    for (int n = 0; n < 16 && sixCount > 0; ++n) {
        const int* range = sixRanges[sixCount == 2 && Bc4SixLaneTakesOther(n) ? 1 : 0];
        out->a0[16 + n] = Byte(range[0] + Offset(range[1] - range[0], w.lo[16 + n]));
        out->a1[16 + n] = Byte(range[1] - Offset(range[1] - range[0], w.hi[16 + n]));
    }
}

void PairErrors(const Bc4Values& px, int lanes, bool rounded, Bc4Scored* set) {
    for (int n = 0; n < lanes; ++n) {
        const Lane l(set->pairs.a0[n], set->pairs.a1[n]);
        set->errors[n] = rounded ? RoundedError(px, l) : Error(px, l);
    }
}

// With the pair (90, 20), eight values of 20 and eight of 90: n = 16, St = 56, Stt = 392, Sv =
// 880, Stv = 5040 and D = 3136. That gives lo = 20 + 0.3 and step = 10, so hi is 90.3 and the
// refit rounds to (90, 20) again.
void PairRefits(const Bc4Values& px, int lanes, Bc4Scored* starts, Bc4Pairs* refits) {
    const Bc4Pairs& pairs = starts->pairs;
    for (int p = 0; p < lanes; ++p) {
        const Lane l(pairs.a0[p], pairs.a1[p]);
        int n = 0, st = 0, stt = 0, sv = 0, stv = 0, total = 0;
        for (int i = 0; i < 16; ++i) {
            const Place place = RoundedPlaceOf(px, i, l);
            total = std::min(total + place.distance * place.distance, 65535);
            const int t = place.t;
            // A value on 0 or 255 has already added to the error, but says nothing about where the
            // ends should lie.
            if (t < 0) continue;
            ++n, st += t, stt += t * t, sv += px.v[i], stv += t * px.v[i];
        }
        starts->errors[p] = static_cast<uint16_t>(total);
        uint8_t a0 = pairs.a0[p], a1 = pairs.a1[p];
        const int det = n * stt - st * st;
        if (det > 0) {
            // The same float steps, in the same order, as the SIMD paths.
            const float fn = static_cast<float>(n), fst = static_cast<float>(st), fstt = static_cast<float>(stt);
            const float fsv = static_cast<float>(sv), fstv = static_cast<float>(stv);
            const float inverse = 1.0f / static_cast<float>(det);
            const float lo = (fsv * fstt - fst * fstv) * inverse + 0.3f;
            const float step = (fn * fstv - fst * fsv) * inverse;
            const float hi = lo + static_cast<float>(l.k) * step;
            // lrint follows the current rounding mode, by default nearest with ties to even, as
            // the SIMD conversions do; std::lround would send ties away from zero and could
            // differ.
            const int rlo = static_cast<int>(std::lrint(std::min(std::max(lo, 0.0f), 255.0f)));
            const int rhi = static_cast<int>(std::lrint(std::min(std::max(hi, 0.0f), 255.0f)));
            if (l.eight) {
                const int lower = std::min(rlo, 254);
                a0 = static_cast<uint8_t>(std::max(rhi, lower + 1)), a1 = static_cast<uint8_t>(lower);
            } else {
                a0 = static_cast<uint8_t>(rlo), a1 = static_cast<uint8_t>(std::max(rhi, rlo));
            }
        }
        refits->a0[p] = a0, refits->a1[p] = a1;
    }
}

// The first lane of the least error over the sets' lanes from first, count each, in order; an
// error of 65535 stands for lanes holding (skip0, skip1).
struct Ranked {
    const Bc4Scored* set;
    int lane;
};
// Any error is below the starting 65536, so the first lane is always taken and the strict
// comparison leaves ties with the earlier one. If every lane holds the skipped pair, the result is
// the first lane, that pair again. The default skips of -1 match no byte.
Ranked Least(const Bc4Scored* const* sets, int setCount, int first, int count, int skip0 = -1, int skip1 = -1) {
    Ranked best = {sets[0], first};
    int least = 65536;
    for (int s = 0; s < setCount; ++s) {
        for (int n = first; n < first + count; ++n) {
            // Compares the ends and not the lane, because the same pair may appear several times
            // among the starts and refits.
            const bool skipped = sets[s]->pairs.a0[n] == skip0 && sets[s]->pairs.a1[n] == skip1;
            const int e = skipped ? 65535 : sets[s]->errors[n];
            if (e < least) least = e, best = {sets[s], n};
        }
    }
    return best;
}

void Around(int a0, int a1, Bc4Pairs* near, int first) {
    static constexpr int kSteps[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
    for (int n = 0; n < 8; ++n) {
        const int e0 = a0 + kSteps[n][0], e1 = a1 + kSteps[n][1];
        // A step that changes the order of the ends would change the mode: (101, 100) with a0
        // lowered is (100, 100), a six-value pair, so that lane repeats (101, 100).
        const bool keep = e0 >= 0 && e0 <= 255 && e1 >= 0 && e1 <= 255 && (e0 > e1) == (a0 > a1);
        near->a0[first + n] = static_cast<uint8_t>(keep ? e0 : a0);
        near->a1[first + n] = static_cast<uint8_t>(keep ? e1 : a1);
    }
}

uint32_t Key(const Ranked& r) {
    return static_cast<uint32_t>(r.set->errors[r.lane]) << 16 | r.set->pairs.a0[r.lane] << 8 | r.set->pairs.a1[r.lane];
}

// Both sets must have their errors filled in. The pairs written to near are not scored here; Best
// needs their errors, so they go through PairErrors in between.
uint32_t Neighbours(const Bc4Scored& starts, const Bc4Scored& refits, int lanes, Bc4Pairs* near) {
    const Bc4Scored* sets[2] = {&starts, &refits};
    uint32_t overall = ~0u;
    for (int first = 0; first < lanes; first += 16) {
        const Ranked best = Least(sets, 2, first, 16);
        const int b0 = best.set->pairs.a0[best.lane], b1 = best.set->pairs.a1[best.lane];
        const Ranked second = Least(sets, 2, first, 16, b0, b1);
        Around(b0, b1, near, first);
        Around(second.set->pairs.a0[second.lane], second.set->pairs.a1[second.lane], near, first + 8);
        // Only the error halves are compared; comparing whole keys would settle ties by the
        // smaller ends and not by the group.
        if ((Key(best) >> 16) < (overall >> 16)) overall = Key(best);  // the first group wins equal errors
    }
    return overall;
}

int Best(const Bc4Scored& near, int lanes, uint32_t best) {
    const Bc4Scored* sets[1] = {&near};
    const uint32_t key = Key(Least(sets, 1, 0, lanes));
    return static_cast<int>(((key >> 16) < (best >> 16) ? key : best) & 0xFFFF);
}

// Fills only bytes, lo and hi, which is enough for Sort and Block; PairErrors and PairRefits need
// Prepare as well.
void Load(const uint8_t rgba[64], int channel, Bc4Values* out) {
    out->lo = 255, out->hi = 0;
    for (int i = 0; i < 16; ++i) {
        const int v = rgba[4 * i + channel];
        out->bytes[i] = static_cast<uint8_t>(v);
        out->lo = std::min(out->lo, v), out->hi = std::max(out->hi, v);
    }
}

void Prepare(Bc4Values* out) {
    int sum = 0;
    for (int i = 0; i < 16; ++i) {
        const int v = out->bytes[i];
        out->v[i] = static_cast<uint16_t>(v);
        out->eightKey[i] = static_cast<uint16_t>(7 * v + 6);
        out->sixKey[i] = static_cast<uint16_t>(5 * v + 4);
        out->fixedGap[i] = static_cast<uint16_t>(std::min(v, 255 - v));
        out->nearEight[i] = static_cast<uint16_t>(7 * v + 128);
        out->nearSix[i] = static_cast<uint16_t>(5 * v + 128);
        sum += v;
    }
    out->sum = static_cast<uint16_t>(sum);
}

void Sort(const Bc4Values& px, Bc4Sorted* out) {
    uint8_t* s = out->s;
    std::copy(px.bytes, px.bytes + 16, s);
    std::sort(s, s + 16);
    out->below[0] = 0;
    for (int i = 0; i < 16; ++i) out->below[i + 1] = out->below[i] + s[i] * s[i];
    out->above[15] = 0;
    for (int i = 14; i >= 0; --i) out->above[i] = out->above[i + 1] + (255 - s[i + 1]) * (255 - s[i + 1]);
    out->firsts = 1, out->lasts = 1u << 15;
    for (int i = 1; i < 16; ++i) {
        // For neighbours 10 and 30, 20 < 30 sets the bit, as 10 is nearer 0 than 30. A repeated
        // value never passes either test, so a range can't begin or end inside a run of equal
        // values.
        out->firsts |= static_cast<uint32_t>(2 * s[i - 1] < s[i]) << i;
        out->lasts |= static_cast<uint32_t>(2 * s[i] - 255 > s[i - 1]) << (i - 1);
    }
}

void Block(const Bc4Values& loaded, int a0, int a1, uint8_t out[8]) {
    // The keys are built in a copy because the caller's values are const and may hold only what
    // Load wrote.
    Bc4Values px = loaded;
    Prepare(&px);
    const Lane l(a0, a1);
    uint8_t indices[16];
    for (int i = 0; i < 16; ++i) {
        const Place p = PlaceOf(px, i, l);
        int index;
        if (p.t < 0) {
            index = px.v[i] <= 127 ? 6 : 7;
        } else if (l.eight) {
            // Places count up from the lesser end, while BC4 indices name a0 as 0 and a1 as 1 and
            // then run from a0 towards a1. In this mode a1 is the lesser end, so place 3 becomes
            // index 5.
            index = p.t == 0 ? 1 : p.t == 7 ? 0 : 8 - p.t;
        } else {
            index = p.t == 0 ? 0 : p.t == 5 ? 1 : p.t + 1;
        }
        indices[i] = static_cast<uint8_t>(index);
    }
    dxt::PackAlphaBlock(a0, a1, indices, out);
}

}  // namespace

const Bc4Kernels kBc4ScalarKernels = {&Load, &Prepare, &Sort, &Starts, &PairErrors, &PairRefits, &Neighbours, &Best, &Block};

// The processor is not tested here, so the caller must pass a path that it can run. A value
// outside the listed cases gets the scalar kernels.
const Bc4Kernels& Bc4KernelsFor(dxt::SimdPath path) {
    switch (path) {
        case dxt::SimdPath::kAvx512:
        case dxt::SimdPath::kAvx2:
            return kBc4Avx2Kernels;
        case dxt::SimdPath::kSse41:
            return kBc4Sse41Kernels;
        case dxt::SimdPath::kScalar:
            break;
    }
    return kBc4ScalarKernels;
}

}  // namespace bc
