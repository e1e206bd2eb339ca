// SSE4.1 kernels; compiled for SSE4.1 only inside these functions, called only where it runs. Eight
// pairs at once, one 16-bit lane each, as the AVX2 kernels do sixteen.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "encoder/bc4_kernels.h"
#include "encoder/bc4_starts.h"

namespace bc {
namespace {

// The 128-bit helpers need this mark too; without it a compiler set to a lower baseline rejects
// the SSE4.1 intrinsics inside them.
#define TK_KERNEL_TARGET __attribute__((target("sse4.1")))

// The lanes' modes.
enum Modes { kEightOnly, kSixOnly, kBoth };

// Holds half as many lanes as the AVX2 struct of the same name; the anonymous namespace keeps the
// two types apart in one program.
struct Lanes {
    __m128i a0, a1;
    __m128i eight;  // all ones for a0 > a1
    // The products k lo and k d are at most 7 * 255 = 1785, so signed and unsigned 16-bit
    // operations agree on them. Only m can pass 32767, and it is read by unsigned multiplications
    // alone.
    __m128i lo, d, k, klo, nmax, m, c;
    __m128i nearKlo, nearMax;  // for places by rounding
    int modes;  // kEightOnly, kSixOnly or kBoth
};

// Reads eight bytes from each pointer, so a set of sixteen pairs takes two calls.
TK_KERNEL_TARGET inline Lanes MakeLanes(const uint8_t* a0s, const uint8_t* a1s) {
    Lanes l;
    const __m128i a0 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a0s)));
    const __m128i a1 = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a1s)));
    l.a0 = a0, l.a1 = a1;
    l.eight = _mm_cmpgt_epi16(a0, a1);
    const int eightBytes = _mm_movemask_epi8(l.eight);
    // Sixteen byte masks fill only the low half of the int, so all lanes set is 0xFFFF here and
    // not -1.
    l.modes = eightBytes == 0xFFFF ? kEightOnly : eightBytes == 0 ? kSixOnly : kBoth;
    l.lo = _mm_min_epi16(a0, a1);
    l.d = _mm_sub_epi16(_mm_max_epi16(a0, a1), l.lo);
    l.k = _mm_blendv_epi8(_mm_set1_epi16(5), _mm_set1_epi16(7), l.eight);
    l.c = _mm_blendv_epi8(_mm_set1_epi16(13108), _mm_set1_epi16(9363), l.eight);
    l.klo = _mm_mullo_epi16(l.k, l.lo);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i kdLess1 = _mm_sub_epi16(_mm_mullo_epi16(l.k, l.d), one);
    // The extra 1 for d = 1 matters for the pair (101, 100): v = 101 gives n = 13, held to 7, and
    // 7 * 65535 >> 16 = 6, next to the top entry at place 7. A bound of 6 would stop at j = 5, and
    // the value would score a distance of 1 from an entry it equals.
    l.nmax = _mm_max_epi16(_mm_add_epi16(kdLess1, _mm_and_si128(_mm_cmpeq_epi16(l.d, one), one)), _mm_setzero_si128());
    // floor(65536 / d), as the AVX2 kernel finds it.
    const __m128 numerator = _mm_set1_ps(65536.0f);
    const __m128i q0 = _mm_cvttps_epi32(_mm_div_ps(numerator, _mm_cvtepi32_ps(_mm_cvtepu16_epi32(l.d))));
    const __m128i q1 =
        _mm_cvttps_epi32(_mm_div_ps(numerator, _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_srli_si128(l.d, 8)))));
    // The pack saturates as unsigned, which turns 65536 into 65535 for d = 1. With 128-bit
    // registers the lanes come out in order and need no permutation.
    l.m = _mm_packus_epi32(q0, q1);
    const __m128i half = _mm_srli_epi16(_mm_add_epi16(l.d, one), 1);
    // Adding the 128 before taking half away keeps the result at 0 or more, as the saturating
    // subtraction in Nearest needs an unsigned operand.
    l.nearKlo = _mm_sub_epi16(_mm_add_epi16(l.klo, _mm_set1_epi16(128)), half);
    l.nearMax = _mm_add_epi16(_mm_mullo_epi16(l.k, l.d), half);
    return l;
}

struct Step {
    __m128i j, e1, e2;
};

// For the six-value pair (30, 80) and v = 44: key 224 less klo 150 gives n = 74, m is 1310 and j =
// 74 * 1310 >> 16 = 1. The entries lie 10 and 20 above lo and x is 14, so e1 = 4 and e2 = 6, and
// the lower entry, 40, is the nearer.
TK_KERNEL_TARGET inline Step Between(const Lanes& l, __m128i v, __m128i key) {
    // Values below lo stop at n = 0 and values past the greater end at nmax, so j always names an
    // entry that has another after it.
    const __m128i n = _mm_min_epu16(_mm_subs_epu16(key, l.klo), l.nmax);
    const __m128i j = _mm_mulhi_epu16(n, l.m);
    const __m128i jd = _mm_mullo_epi16(j, l.d);
    const __m128i below = _mm_mulhi_epu16(jd, l.c);
    const __m128i above = _mm_mulhi_epu16(_mm_add_epi16(jd, l.d), l.c);
    const __m128i x = _mm_sub_epi16(v, l.lo);
    return {j, _mm_sub_epi16(x, below), _mm_sub_epi16(above, x)};
}

// The place by rounding and the signed distance to its entry.
struct Near {
    __m128i t, e;
};

// For the pair (30, 80) and v = 44: key 348 less nearKlo 253 gives n = 95, and 95 * 1310 >> 16 =
// 1, whose entry lies 10 above lo, so e = 4. The sign is kept, since squaring doesn't mind it;
// callers that compare e with a gap take the absolute value first.
TK_KERNEL_TARGET inline Near Nearest(const Lanes& l, __m128i v, __m128i key) {
    // The upper bound k d + ceil(d / 2) lands on place k, so a value beyond the greater end goes
    // to that end and not past it.
    const __m128i n = _mm_min_epu16(_mm_subs_epu16(key, l.nearKlo), l.nearMax);
    const __m128i t = _mm_mulhi_epu16(n, l.m);
    const __m128i entry = _mm_mulhi_epu16(_mm_mullo_epi16(t, l.d), l.c);
    return {t, _mm_sub_epi16(_mm_sub_epi16(v, l.lo), entry)};
}

template <int kModes, bool kRounded>
TK_KERNEL_TARGET inline __m128i ErrorsOf(const Bc4Values& px, const Lanes& l) {
    // Each lane gathers one pair's error over the sixteen values, so the loop runs over values and
    // never over palette entries.
    __m128i total = _mm_setzero_si128();
    for (int i = 0; i < 16; ++i) {
        const __m128i v = _mm_set1_epi16(static_cast<int16_t>(px.v[i]));
        const __m128i eightKey = _mm_set1_epi16(static_cast<int16_t>(kRounded ? px.nearEight[i] : px.eightKey[i]));
        const __m128i sixKey = _mm_set1_epi16(static_cast<int16_t>(kRounded ? px.nearSix[i] : px.sixKey[i]));
        const __m128i key = kModes == kEightOnly ? eightKey
                            : kModes == kSixOnly ? sixKey
                                                 : _mm_blendv_epi8(sixKey, eightKey, l.eight);
        __m128i e;
        if (kRounded) {
            e = Nearest(l, v, key).e;
        } else {
            const Step s = Between(l, v, key);
            // For v = 12 on the pair (30, 80) the distances are -18 and 28. The signed minimum
            // picks -18, the true distance to the lower end, which the gap of 12 to 0 then beats.
            e = _mm_min_epi16(s.e1, s.e2);
        }
        if (kModes != kEightOnly) {
            __m128i gap = _mm_set1_epi16(static_cast<int16_t>(px.fixedGap[i]));
            // All ones in an eight-value lane make its gap 65535, more than any distance, so the
            // lane keeps the distance to its entries.
            if (kModes == kBoth) gap = _mm_or_si128(gap, l.eight);
            e = _mm_min_epu16(_mm_abs_epi16(e), gap);
        }
        // Squares go up to 65025 and need the unsigned saturating addition; a signed one would
        // already stop at 32767.
        total = _mm_adds_epu16(total, _mm_mullo_epi16(e, e));
    }
    return total;
}

// Steps by eight lanes and writes eight errors each time, so lanes should be a multiple of 8. The
// mode is found for each eight, so sixteen lanes may run two different loops.
TK_KERNEL_TARGET void PairErrors(const Bc4Values& px, int lanes, bool rounded, Bc4Scored* set) {
    const Bc4Pairs& pairs = set->pairs;
    uint16_t* errors = set->errors;
    for (int first = 0; first < lanes; first += 8) {
        const Lanes l = MakeLanes(pairs.a0 + first, pairs.a1 + first);
        __m128i total;
        if (rounded) {
            total = l.modes == kEightOnly ? ErrorsOf<kEightOnly, true>(px, l)
                    : l.modes == kSixOnly ? ErrorsOf<kSixOnly, true>(px, l)
                                          : ErrorsOf<kBoth, true>(px, l);
        } else {
            total = l.modes == kEightOnly ? ErrorsOf<kEightOnly, false>(px, l)
                    : l.modes == kSixOnly ? ErrorsOf<kSixOnly, false>(px, l)
                                          : ErrorsOf<kBoth, false>(px, l);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(errors + first), total);
    }
}

struct Sums {
    // t is 0 to 7 and v at most 255, which bounds st by 112, stt by 784, sv by 4080 and stv by
    // 28560. Sixteen-bit lanes hold them all without saturation.
    __m128i total, n, st, stt, sv, stv;
};

// Gathers the error on the same places as the sums, so a single pass serves both the score of a
// pair and its refit.
template <int kModes>
TK_KERNEL_TARGET inline Sums SumsOf(const Bc4Values& px, const Lanes& l) {
    const __m128i zero = _mm_setzero_si128();
    Sums s = {zero, _mm_set1_epi16(16), zero, zero, _mm_set1_epi16(static_cast<int16_t>(px.sum)), zero};
    for (int i = 0; i < 16; ++i) {
        const __m128i v = _mm_set1_epi16(static_cast<int16_t>(px.v[i]));
        const __m128i eightKey = _mm_set1_epi16(static_cast<int16_t>(px.nearEight[i]));
        const __m128i sixKey = _mm_set1_epi16(static_cast<int16_t>(px.nearSix[i]));
        const __m128i key = kModes == kEightOnly ? eightKey
                            : kModes == kSixOnly ? sixKey
                                                 : _mm_blendv_epi8(sixKey, eightKey, l.eight);
        const Near b = Nearest(l, v, key);
        __m128i e = b.e, t = b.t;
        if (kModes != kEightOnly) {
            const __m128i gap = _mm_set1_epi16(static_cast<int16_t>(px.fixedGap[i]));
            e = _mm_abs_epi16(e);
            // The comparison is strict, so a value as near to an entry as to 0 or 255 stays in the
            // fit, as in the scalar path.
            __m128i fixed = _mm_cmpgt_epi16(e, gap);
            if (kModes == kBoth) fixed = _mm_andnot_si128(l.eight, fixed);
            e = _mm_blendv_epi8(e, gap, fixed);
            t = _mm_andnot_si128(fixed, t);
            // The mask is -1 where set, so adding it counts the value out of n.
            s.n = _mm_add_epi16(s.n, fixed);
            // v has to be taken out explicitly, because sv began as the sum of all sixteen values.
            s.sv = _mm_sub_epi16(s.sv, _mm_and_si128(fixed, v));
        }
        s.total = _mm_adds_epu16(s.total, _mm_mullo_epi16(e, e));
        s.st = _mm_add_epi16(s.st, t);
        s.stt = _mm_add_epi16(s.stt, _mm_mullo_epi16(t, t));
        s.stv = _mm_add_epi16(s.stv, _mm_mullo_epi16(t, v));
    }
    return s;
}

TK_KERNEL_TARGET inline void Solve4(__m128i n, __m128i st, __m128i stt, __m128i sv, __m128i stv, __m128i det,
                                    __m128i k, __m128i* lo, __m128i* hi) {
    // Widening to 32 bits comes first because float conversion works on 32-bit integers, which is
    // why each call takes four of the eight lanes.
    const __m128 fn = _mm_cvtepi32_ps(n), fst = _mm_cvtepi32_ps(st), fstt = _mm_cvtepi32_ps(stt);
    const __m128 fsv = _mm_cvtepi32_ps(sv), fstv = _mm_cvtepi32_ps(stv);
    const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), _mm_cvtepi32_ps(det));
    // Multiplying by one reciprocal rounds differently from dividing twice, so this form has to
    // stay the same in all three versions. Joining a multiplication and an addition into one fused
    // step would also change the last bits.
    const __m128 flo =
        _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(fsv, fstt), _mm_mul_ps(fst, fstv)), inverse), _mm_set1_ps(0.3f));
    const __m128 step = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(fn, fstv), _mm_mul_ps(fst, fsv)), inverse);
    const __m128 fhi = _mm_add_ps(flo, _mm_mul_ps(_mm_cvtepi32_ps(k), step));
    // The zero stands second in the maximum, which SSE returns when the first operand is not a
    // number, so lanes without a fit still convert to a harmless integer before they are dropped.
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
    *lo = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(flo, zero), top));
    *hi = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(fhi, zero), top));
}

TK_KERNEL_TARGET inline __m128i Low32(__m128i v) { return _mm_cvtepi16_epi32(v); }
TK_KERNEL_TARGET inline __m128i High32(__m128i v) { return _mm_cvtepi16_epi32(_mm_srli_si128(v, 8)); }

// The pairs in starts are read and left alone, while their errors are overwritten with those of
// the rounded places. refits gets pairs only.
TK_KERNEL_TARGET void PairRefits(const Bc4Values& px, int lanes, Bc4Scored* starts, Bc4Pairs* refits) {
    const Bc4Pairs& pairs = starts->pairs;
    uint16_t* errors = starts->errors;
    for (int first = 0; first < lanes; first += 8) {
        const Lanes l = MakeLanes(pairs.a0 + first, pairs.a1 + first);
        const Sums s = l.modes == kEightOnly ? SumsOf<kEightOnly>(px, l)
                       : l.modes == kSixOnly ? SumsOf<kSixOnly>(px, l)
                                             : SumsOf<kBoth>(px, l);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(errors + first), s.total);
        // The 16-bit products may be taken without widening: n Stt and St^2 are both at most
        // 12544, and their difference is never negative.
        const __m128i det = _mm_sub_epi16(_mm_mullo_epi16(s.n, s.stt), _mm_mullo_epi16(s.st, s.st));
        __m128i lo0, hi0, lo1, hi1;
        Solve4(Low32(s.n), Low32(s.st), Low32(s.stt), Low32(s.sv), Low32(s.stv), Low32(det), Low32(l.k), &lo0, &hi0);
        Solve4(High32(s.n), High32(s.st), High32(s.stt), High32(s.sv), High32(s.stv), High32(det), High32(l.k), &lo1, &hi1);
        const __m128i rlo = _mm_packs_epi32(lo0, lo1), rhi = _mm_packs_epi32(hi0, hi1);
        const __m128i lower = _mm_min_epi16(rlo, _mm_set1_epi16(254));
        // When both ends round to 40, lower is 40 and a0 becomes 41, since equal ends would switch
        // the lane to six values.
        const __m128i eightA0 = _mm_max_epi16(rhi, _mm_add_epi16(lower, _mm_set1_epi16(1)));
        const __m128i fits = _mm_cmpgt_epi16(det, _mm_setzero_si128());
        const __m128i a0 = _mm_blendv_epi8(l.a0, _mm_blendv_epi8(rlo, eightA0, l.eight), fits);
        // The six-value branch takes the greater of the two fitted ends for a1, so a0 <= a1 holds
        // and the refit keeps the mode in which its places were found.
        const __m128i a1 = _mm_blendv_epi8(l.a1, _mm_blendv_epi8(_mm_max_epi16(rhi, rlo), lower, l.eight), fits);
        const __m128i bytes = _mm_packus_epi16(a0, a1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(refits->a0 + first), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(refits->a1 + first), _mm_srli_si128(bytes, 8));
    }
}

#include "encoder/bc4_search128.inc"

TK_KERNEL_TARGET void Block(const Bc4Values& px, int a0, int a1, uint8_t out[8]) {
    const bool eight = a0 > a1;
    const int lo = eight ? a1 : a0, d = eight ? a0 - a1 : a1 - a0, k = eight ? 7 : 5;
    // Entries one apart need no search: every value from a1 to a0 has an entry of its own, and
    // those outside go to the nearer end.
    if (eight && d == 7) {
        PackBlock(a0, a1, RunIndices(px, a1), out);
        return;
    }
    // Of the fields, only those that Between and the key below use are filled. Scoring functions
    // read more and can't take these lanes.
    Lanes l;
    l.eight = _mm_set1_epi16(eight ? -1 : 0);
    l.lo = _mm_set1_epi16(static_cast<int16_t>(lo));
    l.d = _mm_set1_epi16(static_cast<int16_t>(d));
    l.k = _mm_set1_epi16(static_cast<int16_t>(k));
    l.klo = _mm_set1_epi16(static_cast<int16_t>(k * lo));
    l.nmax = _mm_set1_epi16(static_cast<int16_t>(d >= 2 ? k * d - 1 : d == 1 ? k : 0));
    l.m = _mm_set1_epi16(static_cast<int16_t>(kBc4Reciprocals.of[d]));
    l.c = _mm_set1_epi16(static_cast<int16_t>(eight ? 9363 : 13108));
    const __m128i table = eight ? _mm_setr_epi8(1, 7, 6, 5, 4, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0)
                                : _mm_setr_epi8(0, 2, 3, 4, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px.bytes));
    // The sixteen values need two registers once widened to 16 bits, so places, masks and fixed
    // indices are kept in halves until they are packed into bytes.
    __m128i half[2], fixedHalf[2], chosenHalf[2];
    for (int part = 0; part < 2; ++part) {
        const __m128i v = _mm_cvtepu8_epi16(part == 0 ? bytes : _mm_srli_si128(bytes, 8));
        const __m128i key = _mm_add_epi16(_mm_mullo_epi16(v, l.k), _mm_sub_epi16(l.k, _mm_set1_epi16(1)));
        const Step s = Between(l, v, key);
        const __m128i e = _mm_abs_epi16(_mm_min_epi16(s.e1, s.e2));
        // Subtracting the -1 mask steps up to entry j + 1 where that one is strictly nearer.
        half[part] = _mm_sub_epi16(s.j, _mm_cmpgt_epi16(s.e1, s.e2));
        // Zero masks let the blend after the loop run in both modes; for eight values it then
        // leaves the table's indices unchanged.
        fixedHalf[part] = chosenHalf[part] = _mm_setzero_si128();
        if (!eight) {
            const __m128i gap = _mm_min_epi16(v, _mm_sub_epi16(_mm_set1_epi16(255), v));
            fixedHalf[part] = _mm_cmpgt_epi16(e, gap);
            // Values up to 127 give 7 - 1 = 6, the index of 0, and the rest give 7, the index of
            // 255.
            const __m128i fixedIndex = _mm_add_epi16(_mm_set1_epi16(7), _mm_cmpgt_epi16(_mm_set1_epi16(128), v));
            chosenHalf[part] = _mm_and_si128(fixedHalf[part], fixedIndex);
        }
    }
    // Places run from 0 to 7, so the shuffle works as a table lookup, turning a place counted from
    // the lesser end into the index BC4 stores for it.
    __m128i index = _mm_shuffle_epi8(table, _mm_packus_epi16(half[0], half[1]));
    // The masks go through the signed pack, which turns -1 into 0xFF; the blend looks at the top
    // bit of each byte.
    index = _mm_blendv_epi8(index, _mm_packs_epi16(chosenHalf[0], chosenHalf[1]),
                            _mm_packs_epi16(fixedHalf[0], fixedHalf[1]));
    PackBlock(a0, a1, index, out);
}

}  // namespace

// Filled by position, so each function must stand where Bc4Kernels declares its pointer.
// Neighbours and Best share a set's lane order with the scalar table, which ties depend on.
const Bc4Kernels kBc4Sse41Kernels = {&Load, &Prepare, &Sort, &Starts, &PairErrors, &PairRefits, &Neighbours, &Best, &Block};

}  // namespace bc
