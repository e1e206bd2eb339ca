// The starts of the BC4 high fit, one lane each, as every kernel path builds them: each end moved
// inward by a signed fraction of its span, (span * w + 2^14) >> 15, in quarter steps of a palette
// over all of the span or, for an end left free by whole steps, past it.
#pragma once

#include <cstdint>

namespace bc {

struct Bc4StartWeights {
    int16_t lo[32], hi[32];  // lanes 0-15 eight values about the extremes, 16-31 six about inner ranges
};

namespace starts {

struct Start {
    int16_t lo, hi;
};

constexpr Start Make(int steps, int inLo, int inHi, int freeLo, int freeHi) {
    const int den = 4 * (steps - freeLo - freeHi);
    const auto weight = [den](int quarters) {
        const int num = quarters * 32768;
        return static_cast<int16_t>((num >= 0 ? num + den / 2 : num - den / 2) / den);
    };
    return {weight(inLo - 4 * freeLo), weight(inHi - 4 * freeHi)};
}

// Eight values: quarter steps in (or out, negative) at each end, and palettes whose last step lies
// past the greatest value or whose first lies past the least; chosen one lane at a time for the
// least error of the whole fit on a sample of the corpus.
constexpr Start kEight[16] = {
    Make(7, -5, -5, 0, 0), Make(7, 1, 1, 0, 0),  Make(7, -1, 2, 0, 0), Make(7, 0, 0, 0, 0),
    Make(7, 0, -1, 0, 0),  Make(7, 2, 0, 0, 0),  Make(7, 0, 2, 0, 0),  Make(7, 1, 0, 1, 0),
    Make(7, 0, -6, 0, 0),  Make(7, 0, 1, 0, 0),  Make(7, 0, 1, 0, 1),  Make(7, -1, 0, 0, 0),
    Make(7, 2, 2, 0, 0),   Make(7, 1, -1, 0, 0), Make(7, 1, -5, 0, 0), Make(7, 0, 1, 1, 0),
};
// Six values about an inner range, chosen the same way: lanes 16-22 about the likelier range,
// 23-31 about the other.
constexpr Start kSix[16] = {
    Make(5, 0, 2, 0, 0),  Make(5, 1, 0, 0, 0),  Make(5, 0, 1, 0, 0),   Make(5, 2, 1, 0, 0),
    Make(5, 1, 1, 1, 0),  Make(5, 0, 0, 0, 1),  Make(5, 0, -1, 0, 0),  Make(5, 2, -2, 0, 1),
    Make(5, 2, -4, 0, 0), Make(5, 1, -2, 1, 1), Make(5, -1, 3, 0, 0),  Make(5, -4, 1, 0, 0),
    Make(5, 0, 0, 0, 1),  Make(5, 2, 0, 0, 0),  Make(5, 0, 1, 0, 0),   Make(5, 1, 0, 0, 0),
};

constexpr Bc4StartWeights MakeWeights() {
    Bc4StartWeights w{};
    for (int n = 0; n < 16; ++n) {
        w.lo[n] = kEight[n].lo, w.hi[n] = kEight[n].hi;
        w.lo[16 + n] = kSix[n].lo, w.hi[16 + n] = kSix[n].hi;
    }
    return w;
}

}  // namespace starts

inline constexpr Bc4StartWeights kBc4StartWeights = starts::MakeWeights();

// Lane n of the six-value starts (0-15) takes the likelier inner range, or the other one.
constexpr bool Bc4SixLaneTakesOther(int n) { return n >= 7; }

}  // namespace bc
