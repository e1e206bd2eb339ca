/*
 * Turns a filter number and the two sizes of an axis into one run of source pixels, with weights,
 * for each destination pixel. WeightsOfFilter gets a radius and a weight function from KernelOf; a
 * null function sends it to PointWeights, and any other is sampled around each destination centre,
 * folded at the borders, trimmed and divided by its sum. Both ways take their storage from Sized,
 * whose fixed stride lets Of(i) find a run by one multiplication. Nothing is kept between calls.
 */
#include "pixels/resample_filters.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pixels/scale_algorithm.h"

namespace {

// Kernels over the distance x in source pixels (before any stretch).
double BoxKernel(double x) { return x >= -0.5 && x < 0.5 ? 1.0 : 0.0; }

double TentKernel(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// The quadratic B-spline.
double BellKernel(double x) {
    x = std::fabs(x);
    if (x < 0.5) return 0.75 - x * x;
    if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
    return 0.0;
}

// The cubic B-spline.
double BSplineKernel(double x) {
    x = std::fabs(x);
    if (x < 1.0) return 2.0 / 3.0 - x * x + 0.5 * x * x * x;
    if (x < 2.0) return (2.0 - x) * (2.0 - x) * (2.0 - x) / 6.0;
    return 0.0;
}

// The value at zero is the limit of the quotient; without that test, a source pixel exactly under
// a destination centre would compute 0 / 0 and spread NaN through the sum.
double Sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double Lanczos3Kernel(double x) { return std::fabs(x) < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0; }

// Mitchell-Netravali with B = C = 1/3.
double MitchellKernel(double x) {
    constexpr double B = 1.0 / 3.0, C = 1.0 / 3.0;
    x = std::fabs(x);
    const double x2 = x * x, x3 = x2 * x;
    // The two pieces meet at x = 1: both give 1/18 there, and the centre value is 8/9. Between 1
    // and 2 the curve dips below zero, so results can overshoot the byte range.
    if (x < 1.0) return ((12 - 9 * B - 6 * C) * x3 + (-18 + 12 * B + 6 * C) * x2 + (6 - 2 * B)) / 6;
    if (x < 2.0) {
        return ((-B - 6 * C) * x3 + (6 * B + 30 * C) * x2 + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) /
               6;
    }
    return 0.0;
}

struct Kernel {
    double radius;  // 0: point sampling
    double (*weight)(double);
};

Kernel KernelOf(int32_t algorithm) {
    switch (algorithm) {
        case SCALEALGORITHM_NEAREST: return {0.0, nullptr};
        case SCALEALGORITHM_LINEAR:
        case SCALEALGORITHM_BILINEAR:
        case SCALEALGORITHM_TRIANGLE: return {1.0, TentKernel};
        case SCALEALGORITHM_BOX: return {0.5, BoxKernel};
        case SCALEALGORITHM_BELL: return {1.5, BellKernel};
        case SCALEALGORITHM_BSPLINE: return {2.0, BSplineKernel};
        case SCALEALGORITHM_MITCHELL: return {2.0, MitchellKernel};
        default: return {3.0, Lanczos3Kernel};
    }
}

FilterWeights Sized(int32_t dstSize, int32_t stride) {
    FilterWeights taps;
    taps.stride = stride;
    taps.first.resize(static_cast<size_t>(dstSize));
    taps.count.resize(static_cast<size_t>(dstSize));
    // Zeros fill the whole table because the callers write just count[i] entries of each run. The
    // product is taken in size_t, as two large int32_t values could overflow.
    taps.weights.assign(static_cast<size_t>(dstSize) * static_cast<size_t>(stride), 0.0);
    return taps;
}

FilterWeights PointWeights(int32_t srcSize, int32_t dstSize) {
    FilterWeights taps = Sized(dstSize, 1);
    for (int32_t i = 0; i < dstSize; ++i) {
        // The source pixel under the destination pixel's centre, in exact integers.
        const int64_t j = (int64_t{2} * i + 1) * srcSize / (int64_t{2} * dstSize);
        const auto at = static_cast<size_t>(i);
        // With 5 source and 2 destination pixels, i = 0 gives 5 / 4 = 1 and i = 1 gives 15 / 4 =
        // 3.
        taps.first[at] = static_cast<int32_t>(std::min<int64_t>(j, srcSize - 1));
        taps.count[at] = 1;
        taps.weights[at] = 1.0;
    }
    return taps;
}

// Weights below this share of the sum are rounding noise of a kernel's zero (Lanczos at whole
// distances): dropping them keeps a same-size axis a plain copy.
constexpr double kNegligible = 1e-9;

}  // namespace

FilterWeights WeightsOfFilter(int32_t algorithm, int32_t srcSize, int32_t dstSize) {
    const Kernel kernel = KernelOf(algorithm);
    if (!kernel.weight) return PointWeights(srcSize, dstSize);
    const double scale = static_cast<double>(srcSize) / dstSize;
    const double stretch = std::max(1.0, scale);
    const double support = kernel.radius * stretch;
    // A closed span of length 2 * support holds at most floor(2 * support) + 1 whole positions,
    // and clamping never leaves more than srcSize. Reducing 8 pixels to 4 with the tent gives
    // scale 2, support 2 and room for 5.
    const auto maxCount = static_cast<int32_t>(std::min<double>(srcSize, std::floor(2.0 * support) + 1.0));
    FilterWeights taps = Sized(dstSize, maxCount);
    std::vector<double> run(static_cast<size_t>(maxCount));
    for (int32_t i = 0; i < dstSize; ++i) {
        // Source pixel j has its centre at j + 0.5; read every j within the support.
        const double centre = (i + 0.5) * scale;
        const auto lo = static_cast<int32_t>(std::ceil(centre - support - 0.5));
        const auto hi = static_cast<int32_t>(std::floor(centre + support - 0.5));
        const int32_t first = std::clamp(lo, 0, srcSize - 1);
        const int32_t last = std::clamp(hi, 0, srcSize - 1);
        std::fill(run.begin(), run.end(), 0.0);
        double sum = 0.0;
        for (int32_t j = lo; j <= hi; ++j) {
            const double w = kernel.weight((j + 0.5 - centre) / stretch);
            // Positions outside the axis add their weight to the end pixel. In the 8 to 4 tent,
            // destination 0 has centre 1 and reads j = -1..2 with 0.25, 0.75, 0.75, 0.25; the
            // first two fold into pixel 0, and division by the sum 2 leaves 0.5, 0.375, 0.125.
            run[static_cast<size_t>(std::clamp(j, first, last) - first)] += w;
            sum += w;
        }
        if (std::fabs(sum) < kNegligible) {
            // No weight reached any pixel: take the one under the centre.
            std::fill(run.begin(), run.end(), 0.0);
            const int32_t under = std::clamp(static_cast<int32_t>(std::floor(centre)), first, last);
            run[static_cast<size_t>(under - first)] = 1.0;
            sum = 1.0;
        }
        const auto negligible = [&](int32_t k) {
            return std::fabs(run[static_cast<size_t>(k)]) < kNegligible * std::fabs(sum);
        };
        // Trimming works from both ends and keeps at least one tap; small weights inside the run
        // stay, since the run must be consecutive.
        int32_t begin = 0, end = last - first + 1;
        while (end - begin > 1 && negligible(begin)) ++begin;
        while (end - begin > 1 && negligible(end - 1)) --end;
        const auto at = static_cast<size_t>(i);
        taps.first[at] = first + begin;
        taps.count[at] = end - begin;
        double* out = &taps.weights[at * static_cast<size_t>(taps.stride)];
        for (int32_t k = begin; k < end; ++k) out[k - begin] = run[static_cast<size_t>(k)] / sum;
    }
    return taps;
}
