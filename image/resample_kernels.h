// The resampler's inner loops, one version per SIMD path, all in exact integer arithmetic, so the
// bytes never depend on the path or on the order of a sum. Weights are fixed point: `shift`
// fraction bits, two 16-bit weights to an int32 (the even tap's in the low half) and their sum
// exactly 1 << shift. The horizontal pass reads a line of source pixels in pair layout (pixels
// 2q and 2q + 1 as R R G G B B A A, int16) and gives four int16 a destination pixel: the value
// less kLineCentre, with kLineBits fraction bits (centred, so that ringing past both ends of the
// byte range fits); the vertical pass sums such rows (weights summing to one, the centre comes
// back whole) into rounded, clamped bytes. Ranges (checked where the taps are made): a horizontal
// sum stays within 255 * 2^22, a vertical one within 32768 * 65408, so neither leaves int32 with
// its rounding terms; the wide vertical pass sums in int64.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/simd_path.h"

namespace resample {

inline constexpr int32_t kLineBits = 7;    // fraction bits of the horizontal pass's values
inline constexpr int32_t kLineCentre = 128;
// Added to a horizontal sum with `shift` fraction bits before the shift down to kLineBits: half
// a step, less the centre.
inline int32_t LineBias(int32_t shift) { return (1 << (shift - kLineBits - 1)) - (kLineCentre << shift); }
inline constexpr int32_t kWideBits = 24;   // fraction bits of the wide vertical pass's weights
inline constexpr int32_t kPairBlock = 4;   // weights of a run are padded to this many pairs
inline int32_t PaddedPairs(int32_t pairs) { return (pairs + kPairBlock - 1) & ~(kPairBlock - 1); }

// Taps of the horizontal axis: destination pixel x reads pairs[x] pixel pairs from the pair
// first[x] / 2 (first[x] even), with the weights at weights + stride * x (zero past pairs[x]).
struct AxisTaps {
    const int32_t* first;
    const int32_t* pairs;
    const int32_t* weights;
    int32_t stride;  // a multiple of kPairBlock
    int32_t shift;
    size_t size;  // destination pixels
};

struct Kernels {
    // One source row of `channels` bytes a pixel in pair layout (a zero fourth channel for RGB, a
    // zero pixel after an odd last one): (width + 1) / 2 pairs.
    void (*loadLine)(const uint8_t* src, int32_t width, int32_t channels, int16_t* line);
    // Each of lineCount lines through the taps into its out row (taps.size pixels of four int16).
    // Past its last pair a line holds taps.stride zero pairs: a path may run a pixel over the
    // padded taps of its neighbours. Lines share the taps, so a path may run several at once.
    void (*filterLines)(const int16_t* const* lines, int32_t lineCount, const AxisTaps& taps, int16_t* const* outs);
    // One destination row from 2 * pairs rows of horizontal results (row 2q and 2q + 1 take the
    // halves of weights[q]), rounded and clamped to bytes of `channels` a pixel.
    void (*filterColumns)(const int16_t* const* rows, const int32_t* weights, int32_t pairs, int32_t shift,
                          size_t width, int32_t channels, uint8_t* out);
    // The same from count rows and one int32 weight each with kWideBits fraction bits, for axes
    // whose weights are too many or too small for 16 bits; sums holds width * 4 values.
    void (*filterColumnsWide)(const int16_t* const* rows, const int32_t* weights, int32_t count, size_t width,
                              int32_t channels, int64_t* sums, uint8_t* out);
};

const Kernels& KernelsFor(dxt::SimdPath path);

}  // namespace resample
