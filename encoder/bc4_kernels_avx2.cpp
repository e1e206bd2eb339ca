// AVX2 kernels; compiled for AVX2 only inside these functions, called only where it runs. Sixteen
// pairs at once, one 16-bit lane each, one pass over the values (bc4_kernels.h gives the steps).
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "encoder/bc4_kernels.h"
#include "encoder/bc4_starts.h"

namespace bc {
namespace {

// The inline helpers carry this target as well as the kernels, because GCC and Clang won't inline
// an AVX2 intrinsic, or a helper built for AVX2, into a function whose own target lacks it.
#define TK_KERNEL_TARGET __attribute__((target("avx2")))

// The lanes' modes.
enum Modes { kEightOnly, kSixOnly, kBoth };

// The constants of sixteen pairs, one lane each.
struct Lanes {
    // The pair's own ends, widened from bytes, which PairRefits keeps where a lane has no fit.
    __m256i a0, a1;
    __m256i eight;  // all ones for a0 > a1
    // m and c stand for division by d and by k, scaled by 65536. c is rounded up (65536 / 7 is
    // 9362.3, held as 9363), so that an exact multiple of k doesn't fall one short: 140 * 9362 >>
    // 16 gives 19, while 140 * 9363 >> 16 gives the right 20.
    __m256i lo, d, k, klo, nmax, m, c;
    // nearKlo is klo + 128 - ceil(d / 2). The 128, which the values' nearEight and nearSix also
    // carry, keeps it from going below 0 at the widest span, where ceil(255 / 2) is 128.
    __m256i nearKlo, nearMax;  // for places by rounding
    int modes;  // kEightOnly, kSixOnly or kBoth
};

// Reads sixteen bytes from each pointer. Equal ends fail a0 > a1, so such a lane counts as a
// six-value pair with a span of 0.
TK_KERNEL_TARGET inline Lanes MakeLanes(const uint8_t* a0s, const uint8_t* a1s) {
    Lanes l;
    const __m256i a0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a0s)));
    const __m256i a1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a1s)));
    l.a0 = a0, l.a1 = a1;
    l.eight = _mm256_cmpgt_epi16(a0, a1);
    const int eightBytes = _mm256_movemask_epi8(l.eight);
    // The mask has one bit for each of 32 bytes, so all lanes set reads as -1. Groups of a single
    // mode can then run a loop without the blends that mixed lanes need.
    l.modes = eightBytes == -1 ? kEightOnly : eightBytes == 0 ? kSixOnly : kBoth;
    l.lo = _mm256_min_epi16(a0, a1);
    l.d = _mm256_sub_epi16(_mm256_max_epi16(a0, a1), l.lo);
    l.k = _mm256_blendv_epi8(_mm256_set1_epi16(5), _mm256_set1_epi16(7), l.eight);
    l.c = _mm256_blendv_epi8(_mm256_set1_epi16(13108), _mm256_set1_epi16(9363), l.eight);
    l.klo = _mm256_mullo_epi16(l.k, l.lo);
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i kdLess1 = _mm256_sub_epi16(_mm256_mullo_epi16(l.k, l.d), one);
    // The bound k d - 1 keeps j at k - 1 or less, so entry j + 1 exists even for a value past the
    // greater end. When d = 1, m is 65535 and n * m >> 16 is n - 1, so the bound has to be k for j
    // to reach k - 1. When d = 0 it would be -1, which the unsigned minimum in Between would take
    // for 65535, hence the maximum with 0.
    l.nmax = _mm256_max_epi16(
        _mm256_add_epi16(kdLess1, _mm256_and_si256(_mm256_cmpeq_epi16(l.d, one), one)), _mm256_setzero_si256());
    // floor(65536 / d): exact in float for d up to 255; the pack holds 65536 (d = 1) to 65535 and
    // the infinity of d = 0 to 0.
    const __m256 numerator = _mm256_set1_ps(65536.0f);
    const __m256i q0 = _mm256_cvttps_epi32(
        _mm256_div_ps(numerator, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(l.d)))));
    const __m256i q1 = _mm256_cvttps_epi32(
        _mm256_div_ps(numerator, _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(l.d, 1)))));
    // The pack works inside each 128-bit half and leaves the quarters as q0, q1, q0, q1; 0xD8
    // swaps the middle two, so that each reciprocal returns to its own pair's lane.
    l.m = _mm256_permute4x64_epi64(_mm256_packus_epi32(q0, q1), 0xD8);
    const __m256i half = _mm256_srli_epi16(_mm256_add_epi16(l.d, one), 1);
    l.nearKlo = _mm256_sub_epi16(_mm256_add_epi16(l.klo, _mm256_set1_epi16(128)), half);
    l.nearMax = _mm256_add_epi16(_mm256_mullo_epi16(l.k, l.d), half);
    return l;
}

// The steps shared by every value: the place between entries (j) and the signed distances to the
// entries below and above.
struct Step {
    __m256i j, e1, e2;
};

// For the pair (100, 30) and v = 57: key 405 less klo 210 gives n = 195, m is 936 and j = 195 *
// 936 >> 16 = 2. The entries around it lie 20 and 30 above lo, x is 27, so e1 = 7 and e2 = 3, and
// the upper entry, 60, is the nearer.
TK_KERNEL_TARGET inline Step Between(const Lanes& l, __m256i v, __m256i key) {
    // The saturating subtraction holds n at 0 for values below lo; a wrapping one would turn them
    // into large unsigned numbers and send them to the top entry.
    const __m256i n = _mm256_min_epu16(_mm256_subs_epu16(key, l.klo), l.nmax);
    const __m256i j = _mm256_mulhi_epu16(n, l.m);
    const __m256i jd = _mm256_mullo_epi16(j, l.d);
    const __m256i below = _mm256_mulhi_epu16(jd, l.c);
    const __m256i above = _mm256_mulhi_epu16(_mm256_add_epi16(jd, l.d), l.c);
    const __m256i x = _mm256_sub_epi16(v, l.lo);
    // Inside the span both distances are 0 or more. Below lo only e1 is negative, and above the
    // greater end only e2 is, so the signed minimum of the two has the size of the distance to the
    // nearest entry in all three cases.
    return {j, _mm256_sub_epi16(x, below), _mm256_sub_epi16(above, x)};
}

// The place by rounding and the signed distance to its entry.
struct Near {
    __m256i t, e;
};

// For the pair (100, 30) and v = 57: key 527 less nearKlo 303 gives n = 224, and 224 * 936 >> 16 =
// 3, whose entry lies 30 above lo. The distance is 27 - 30 = -3. One entry is computed here where
// Between needs two.
TK_KERNEL_TARGET inline Near Nearest(const Lanes& l, __m256i v, __m256i key) {
    const __m256i n = _mm256_min_epu16(_mm256_subs_epu16(key, l.nearKlo), l.nearMax);
    const __m256i t = _mm256_mulhi_epu16(n, l.m);
    const __m256i entry = _mm256_mulhi_epu16(_mm256_mullo_epi16(t, l.d), l.c);
    return {t, _mm256_sub_epi16(_mm256_sub_epi16(v, l.lo), entry)};
}

// Sixteen lanes' squared errors; six-value lanes also weigh each value's 0 or 255.
template <int kModes, bool kRounded>
TK_KERNEL_TARGET inline __m256i ErrorsOf(const Bc4Values& px, const Lanes& l) {
    // The total sticks at 65535 once it gets there, so a hopeless pair can't wrap round to a small
    // error and win the ranking.
    __m256i total = _mm256_setzero_si256();
    for (int i = 0; i < 16; ++i) {
        const __m256i v = _mm256_set1_epi16(static_cast<int16_t>(px.v[i]));
        const __m256i eightKey = _mm256_set1_epi16(static_cast<int16_t>(kRounded ? px.nearEight[i] : px.eightKey[i]));
        const __m256i sixKey = _mm256_set1_epi16(static_cast<int16_t>(kRounded ? px.nearSix[i] : px.sixKey[i]));
        // The mode is a template argument, so this choice is settled at compile time and only
        // mixed groups blend the two keys in the loop.
        const __m256i key = kModes == kEightOnly ? eightKey
                            : kModes == kSixOnly ? sixKey
                                                 : _mm256_blendv_epi8(sixKey, eightKey, l.eight);
        __m256i e;
        if (kRounded) {
            e = Nearest(l, v, key).e;
        } else {
            const Step s = Between(l, v, key);
            e = _mm256_min_epi16(s.e1, s.e2);
        }
        if (kModes != kEightOnly) {
            __m256i gap = _mm256_set1_epi16(static_cast<int16_t>(px.fixedGap[i]));
            // Setting the gap to 65535 in eight-value lanes means the unsigned minimum below can't
            // choose it, as that mode has no fixed 0 and 255.
            if (kModes == kBoth) gap = _mm256_or_si256(gap, l.eight);
            // The distance must lose its sign first, since an unsigned minimum would read -3 as
            // 65533 and pick the gap.
            e = _mm256_min_epu16(_mm256_abs_epi16(e), gap);
        }
        // A negative e squares to the same low 16 bits, and the largest square, 255 * 255 = 65025,
        // still fits an unsigned lane.
        total = _mm256_adds_epu16(total, _mm256_mullo_epi16(e, e));
    }
    return total;
}

// Works in whole groups of sixteen and writes sixteen errors for each, so lanes should be 16 or
// 32. The mode is chosen again for each group, because eight-value and six-value pairs usually
// fill separate groups.
TK_KERNEL_TARGET void PairErrors(const Bc4Values& px, int lanes, bool rounded, Bc4Scored* set) {
    const Bc4Pairs& pairs = set->pairs;
    uint16_t* errors = set->errors;
    for (int first = 0; first < lanes; first += 16) {
        const Lanes l = MakeLanes(pairs.a0 + first, pairs.a1 + first);
        __m256i total;
        if (rounded) {
            total = l.modes == kEightOnly ? ErrorsOf<kEightOnly, true>(px, l)
                    : l.modes == kSixOnly ? ErrorsOf<kSixOnly, true>(px, l)
                                          : ErrorsOf<kBoth, true>(px, l);
        } else {
            total = l.modes == kEightOnly ? ErrorsOf<kEightOnly, false>(px, l)
                    : l.modes == kSixOnly ? ErrorsOf<kSixOnly, false>(px, l)
                                          : ErrorsOf<kBoth, false>(px, l);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(errors + first), total);
    }
}

// The sums a refit reads, sixteen lanes of 16 bits: n values off 0 and 255, and of those the sums
// of t, t^2, v and t v.
struct Sums {
    // All of these but total stay within a signed 16-bit lane: the largest, stv, is at most 16 * 7
    // * 255 = 28560. Low32 and High32 rely on that when they extend the sign.
    __m256i total, n, st, stt, sv, stv;
};

// Starts as if all sixteen values were on the entries, with n = 16 and sv their whole sum, and
// takes out those that go to 0 or 255. Eight-value lanes therefore need no correction.
template <int kModes>
TK_KERNEL_TARGET inline Sums SumsOf(const Bc4Values& px, const Lanes& l) {
    const __m256i zero = _mm256_setzero_si256();
    Sums s = {zero, _mm256_set1_epi16(16), zero, zero, _mm256_set1_epi16(static_cast<int16_t>(px.sum)), zero};
    for (int i = 0; i < 16; ++i) {
        const __m256i v = _mm256_set1_epi16(static_cast<int16_t>(px.v[i]));
        const __m256i eightKey = _mm256_set1_epi16(static_cast<int16_t>(px.nearEight[i]));
        const __m256i sixKey = _mm256_set1_epi16(static_cast<int16_t>(px.nearSix[i]));
        const __m256i key = kModes == kEightOnly ? eightKey
                            : kModes == kSixOnly ? sixKey
                                                 : _mm256_blendv_epi8(sixKey, eightKey, l.eight);
        const Near b = Nearest(l, v, key);
        __m256i e = b.e, t = b.t;
        if (kModes != kEightOnly) {
            const __m256i gap = _mm256_set1_epi16(static_cast<int16_t>(px.fixedGap[i]));
            e = _mm256_abs_epi16(e);
            __m256i fixed = _mm256_cmpgt_epi16(e, gap);
            // Eight-value lanes have no 0 or 255 to go to, so their mask is cleared and their sums
            // keep every value.
            if (kModes == kBoth) fixed = _mm256_andnot_si256(l.eight, fixed);
            e = _mm256_blendv_epi8(e, gap, fixed);
            // A place of 0 drops the value from st, stt and stv at once; n and sv have no factor
            // t, so the next two lines correct them.
            t = _mm256_andnot_si256(fixed, t);
            s.n = _mm256_add_epi16(s.n, fixed);  // -1 for each value on 0 or 255
            s.sv = _mm256_sub_epi16(s.sv, _mm256_and_si256(fixed, v));
        }
        s.total = _mm256_adds_epu16(s.total, _mm256_mullo_epi16(e, e));
        s.st = _mm256_add_epi16(s.st, t);
        s.stt = _mm256_add_epi16(s.stt, _mm256_mullo_epi16(t, t));
        s.stv = _mm256_add_epi16(s.stv, _mm256_mullo_epi16(t, v));
    }
    return s;
}

// Eight lanes' refit ends from their sums (32-bit lanes), as bc4_kernels.h gives the steps.
TK_KERNEL_TARGET inline void Solve8(__m256i n, __m256i st, __m256i stt, __m256i sv, __m256i stv, __m256i det,
                                    __m256i k, __m256i* lo, __m256i* hi) {
    // The products formed from these sums are at most 4080 * 784 = 3198720, below 2^24, so they
    // and their differences are exact in float. Rounding begins with the reciprocal, and from
    // there the order of operations must match the scalar path for equal results.
    const __m256 fn = _mm256_cvtepi32_ps(n), fst = _mm256_cvtepi32_ps(st), fstt = _mm256_cvtepi32_ps(stt);
    const __m256 fsv = _mm256_cvtepi32_ps(sv), fstv = _mm256_cvtepi32_ps(stv);
    // A det of 0 gives an infinity here and meaningless ends after it, which PairRefits drops
    // through its fits mask.
    const __m256 inverse = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_cvtepi32_ps(det));
    const __m256 flo = _mm256_add_ps(
        _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(fsv, fstt), _mm256_mul_ps(fst, fstv)), inverse), _mm256_set1_ps(0.3f));
    const __m256 step = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(fn, fstv), _mm256_mul_ps(fst, fsv)), inverse);
    // The greater end is built on flo with its 0.3 included, so the shift reaches both ends.
    const __m256 fhi = _mm256_add_ps(flo, _mm256_mul_ps(_mm256_cvtepi32_ps(k), step));
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
    *lo = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(flo, zero), top));
    *hi = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(fhi, zero), top));
}

TK_KERNEL_TARGET inline __m256i Low32(__m256i v) { return _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v)); }
TK_KERNEL_TARGET inline __m256i High32(__m256i v) { return _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1)); }
// Undoes for signed words the same quarter mixing that MakeLanes corrects after its pack.
TK_KERNEL_TARGET inline __m256i Pack16(__m256i lo, __m256i hi) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
}

// Writes errors into starts but only pairs into refits. Neighbours reads the errors of both sets,
// so the refits have to be scored before it runs.
TK_KERNEL_TARGET void PairRefits(const Bc4Values& px, int lanes, Bc4Scored* starts, Bc4Pairs* refits) {
    const Bc4Pairs& pairs = starts->pairs;
    uint16_t* errors = starts->errors;
    for (int first = 0; first < lanes; first += 16) {
        const Lanes l = MakeLanes(pairs.a0 + first, pairs.a1 + first);
        const Sums s = l.modes == kEightOnly ? SumsOf<kEightOnly>(px, l)
                       : l.modes == kSixOnly ? SumsOf<kSixOnly>(px, l)
                                             : SumsOf<kBoth>(px, l);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(errors + first), s.total);
        // D = n Stt - St^2 is at most 16 * 784, so 16-bit products hold it.
        const __m256i det = _mm256_sub_epi16(_mm256_mullo_epi16(s.n, s.stt), _mm256_mullo_epi16(s.st, s.st));
        __m256i lo0, hi0, lo1, hi1;
        Solve8(Low32(s.n), Low32(s.st), Low32(s.stt), Low32(s.sv), Low32(s.stv), Low32(det), Low32(l.k), &lo0, &hi0);
        Solve8(High32(s.n), High32(s.st), High32(s.stt), High32(s.sv), High32(s.stv), High32(det), High32(l.k), &lo1, &hi1);
        const __m256i rlo = Pack16(lo0, lo1), rhi = Pack16(hi0, hi1);
        // Stopping a1 at 254 leaves room for a0 = a1 + 1 within a byte. A fit of 255 and 255
        // becomes (255, 254) and stays an eight-value pair.
        const __m256i lower = _mm256_min_epi16(rlo, _mm256_set1_epi16(254));
        const __m256i eightA0 = _mm256_max_epi16(rhi, _mm256_add_epi16(lower, _mm256_set1_epi16(1)));
        // D is 0 when all counted values share one place or none is counted; no line is determined
        // then, and the pair stays as it was.
        const __m256i fits = _mm256_cmpgt_epi16(det, _mm256_setzero_si256());
        const __m256i a0 = _mm256_blendv_epi8(l.a0, _mm256_blendv_epi8(rlo, eightA0, l.eight), fits);
        const __m256i a1 = _mm256_blendv_epi8(l.a1, _mm256_blendv_epi8(_mm256_max_epi16(rhi, rlo), lower, l.eight), fits);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a0, a1), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(refits->a0 + first), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(refits->a1 + first), _mm256_extracti128_si256(bytes, 1));
    }
}

#include "encoder/bc4_search128.inc"

// One pair over the sixteen values, one lane each.
TK_KERNEL_TARGET void Block(const Bc4Values& px, int a0, int a1, uint8_t out[8]) {
    // Reads px.bytes only and works out the keys here, so Prepare need not have run on these
    // values.
    const bool eight = a0 > a1;
    const int lo = eight ? a1 : a0, d = eight ? a0 - a1 : a1 - a0, k = eight ? 7 : 5;
    // With a span of 7 the entries are the eight consecutive values from a1 to a0, so a place is
    // simply v - a1 held to 0..7, with no division.
    if (eight && d == 7) {
        PackBlock(a0, a1, RunIndices(px, a1), out);
        return;
    }
    // Only the fields that Between and this function read are set. The ends, the modes and the
    // rounding fields stay unset, so Nearest must not be given these lanes.
    Lanes l;
    l.eight = _mm256_set1_epi16(eight ? -1 : 0);
    l.lo = _mm256_set1_epi16(static_cast<int16_t>(lo));
    l.d = _mm256_set1_epi16(static_cast<int16_t>(d));
    l.k = _mm256_set1_epi16(static_cast<int16_t>(k));
    l.klo = _mm256_set1_epi16(static_cast<int16_t>(k * lo));
    l.nmax = _mm256_set1_epi16(static_cast<int16_t>(d >= 2 ? k * d - 1 : d == 1 ? k : 0));
    // For d = 1 the cast turns 65535 into -1, but the bits are the same and the multiplication
    // reads them as unsigned.
    l.m = _mm256_set1_epi16(static_cast<int16_t>(kBc4Reciprocals.of[d]));
    l.c = _mm256_set1_epi16(static_cast<int16_t>(eight ? 9363 : 13108));
    const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px.bytes)));
    const __m256i key = _mm256_add_epi16(_mm256_mullo_epi16(v, l.k), _mm256_sub_epi16(l.k, _mm256_set1_epi16(1)));
    const Step s = Between(l, v, key);
    const __m256i e = _mm256_abs_epi16(_mm256_min_epi16(s.e1, s.e2));
    // The comparison yields -1 where the upper entry is strictly nearer, so subtracting it moves
    // the place up by one; a tie stays on j.
    const __m256i t = _mm256_sub_epi16(s.j, _mm256_cmpgt_epi16(s.e1, s.e2));
    // Palette index by place (bc4_kernels.h), then 0 or 255 where nearer.
    const __m128i table = eight ? _mm_setr_epi8(1, 7, 6, 5, 4, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0)
                                : _mm_setr_epi8(0, 2, 3, 4, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i places = _mm_packus_epi16(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
    __m128i index = _mm_shuffle_epi8(table, places);
    if (!eight) {
        const __m256i gap = _mm256_min_epi16(v, _mm256_sub_epi16(_mm256_set1_epi16(255), v));
        const __m256i fixed = _mm256_cmpgt_epi16(e, gap);
        // The comparison adds -1 for values up to 127, giving index 6, which decodes to 0; greater
        // values keep 7, which decodes to 255.
        const __m256i fixedIndex = _mm256_add_epi16(_mm256_set1_epi16(7), _mm256_cmpgt_epi16(_mm256_set1_epi16(128), v));
        const __m256i chosen = _mm256_and_si256(fixed, fixedIndex);
        const __m128i chosenBytes = _mm_packs_epi16(_mm256_castsi256_si128(chosen), _mm256_extracti128_si256(chosen, 1));
        // The signed pack keeps a mask word of -1 as the byte 0xFF. An unsigned pack would clamp
        // it to 0 and lose the choice.
        const __m128i fixedBytes = _mm_packs_epi16(_mm256_castsi256_si128(fixed), _mm256_extracti128_si256(fixed, 1));
        index = _mm_blendv_epi8(index, chosenBytes, fixedBytes);
    }
    PackBlock(a0, a1, index, out);
}

}  // namespace

// The functions are matched to the members of Bc4Kernels by position, so a change of order there
// must be made here too. The extern declaration in the header is what makes this const object
// visible to other files.
const Bc4Kernels kBc4Avx2Kernels = {&Load, &Prepare, &Sort, &Starts, &PairErrors, &PairRefits, &Neighbours, &Best, &Block};

}  // namespace bc
