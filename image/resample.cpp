// Separable resampling: per-axis tap tables, a horizontal pass into float rows kept in a small ring,
// and a vertical pass from the ring into bytes.
#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <vector>

#include "rules/texture_options.h"

namespace {

// Kernels over the distance x in source pixels (before any stretch).
double BoxKernel(double x) { return x >= -0.5 && x < 0.5 ? 1.0 : 0.0; }

double TentKernel(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

double BellKernel(double x) {
    x = std::fabs(x);
    if (x < 0.5) return 0.75 - x * x;
    if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
    return 0.0;
}

double BSplineKernel(double x) {
    x = std::fabs(x);
    if (x < 1.0) return 2.0 / 3.0 - x * x + 0.5 * x * x * x;
    if (x < 2.0) return (2.0 - x) * (2.0 - x) * (2.0 - x) / 6.0;
    return 0.0;
}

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
    if (x < 1.0) return ((12 - 9 * B - 6 * C) * x3 + (-18 + 12 * B + 6 * C) * x2 + (6 - 2 * B)) / 6;
    if (x < 2.0) {
        return ((-B - 6 * C) * x3 + (6 * B + 30 * C) * x2 + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) /
               6;
    }
    return 0.0;
}

struct Kernel {
    int32_t algorithm;
    double radius;  // 0: point sampling
    double (*weight)(double);
};

constexpr Kernel kKernels[] = {
    {SCALEALGORITHM_NEAREST, 0.0, nullptr},
    {SCALEALGORITHM_LINEAR, 1.0, TentKernel},
    {SCALEALGORITHM_BILINEAR, 1.0, TentKernel},
    {SCALEALGORITHM_BOX, 0.5, BoxKernel},
    {SCALEALGORITHM_TRIANGLE, 1.0, TentKernel},
    {SCALEALGORITHM_BELL, 1.5, BellKernel},
    {SCALEALGORITHM_BSPLINE, 2.0, BSplineKernel},
    {SCALEALGORITHM_LANCZOS3, 3.0, Lanczos3Kernel},
    {SCALEALGORITHM_MITCHELL, 2.0, MitchellKernel},
};

const Kernel& KernelOf(int32_t algorithm) {
    for (const Kernel& kernel : kKernels) {
        if (kernel.algorithm == algorithm) return kernel;
    }
    return kKernels[SCALEALGORITHM_LANCZOS3];
}

// Four channels as one value: RGB pixels carry a zero fourth lane, so one loop serves both layouts.
typedef float Pixel __attribute__((vector_size(16)));
typedef int32_t PixelInts __attribute__((vector_size(16)));
typedef uint8_t PixelBytes __attribute__((vector_size(4)));

// Sums run over four independent partial sums: tap lists are padded to a multiple of four with
// zero weights, and each float line with as many zero pixels.
constexpr int32_t kPartialSums = 4;

int32_t Padded(int32_t count) { return (count + kPartialSums - 1) & ~(kPartialSums - 1); }

// For each destination pixel of one axis: the first source pixel it reads and its weights, for a
// run of consecutive source pixels inside the image (edge repetition folded into the end weights).
// Each weight is held in all four lanes, ready to multiply a pixel.
struct Taps {
    std::vector<int32_t> first;
    std::vector<int32_t> count;
    std::vector<Pixel> weights;  // stride entries per destination pixel
    int32_t stride = 0;

    Taps(int32_t dstSize, int32_t maxCount)
        : first(static_cast<size_t>(dstSize)),
          count(static_cast<size_t>(dstSize)),
          weights(static_cast<size_t>(dstSize) * static_cast<size_t>(Padded(maxCount)), Pixel{}),
          stride(Padded(maxCount)) {}

    const Pixel* WeightsOf(size_t i) const { return &weights[i * static_cast<size_t>(stride)]; }
};

Taps PointTaps(int32_t srcSize, int32_t dstSize) {
    Taps taps(dstSize, 1);
    for (int32_t i = 0; i < dstSize; ++i) {
        // The source pixel under the destination pixel's centre, in exact integers.
        const int64_t j = (int64_t{2} * i + 1) * srcSize / (int64_t{2} * dstSize);
        const auto at = static_cast<size_t>(i);
        taps.first[at] = static_cast<int32_t>(std::min<int64_t>(j, srcSize - 1));
        taps.count[at] = 1;
        taps.weights[at * static_cast<size_t>(taps.stride)] = Pixel{} + 1.0f;
    }
    return taps;
}

// Weights below this share of the sum are rounding noise of a kernel's zero (Lanczos at whole
// distances): dropping them keeps a same-size axis a plain copy.
constexpr double kNegligible = 1e-9;

Taps FilterTaps(const Kernel& kernel, int32_t srcSize, int32_t dstSize) {
    const double scale = static_cast<double>(srcSize) / dstSize;
    const double stretch = std::max(1.0, scale);
    const double support = kernel.radius * stretch;
    const auto maxCount = static_cast<int32_t>(std::min<double>(srcSize, std::floor(2.0 * support) + 1.0));
    Taps taps(dstSize, maxCount);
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
        int32_t begin = 0, end = last - first + 1;
        while (end - begin > 1 && negligible(begin)) ++begin;
        while (end - begin > 1 && negligible(end - 1)) --end;
        const auto at = static_cast<size_t>(i);
        taps.first[at] = first + begin;
        taps.count[at] = end - begin;
        Pixel* out = &taps.weights[at * static_cast<size_t>(taps.stride)];
        for (int32_t k = begin; k < end; ++k) {
            out[k - begin] = Pixel{} + static_cast<float>(run[static_cast<size_t>(k)] / sum);
        }
    }
    return taps;
}

Taps MakeTaps(int32_t algorithm, int32_t srcSize, int32_t dstSize) {
    const Kernel& kernel = KernelOf(algorithm);
    return kernel.weight ? FilterTaps(kernel, srcSize, dstSize) : PointTaps(srcSize, dstSize);
}

// One source row as floats, four lanes per pixel.
template <int C>
void LoadLine(const uint8_t* src, int32_t width, float* line) {
    if constexpr (C == 4) {
        for (size_t i = 0; i < static_cast<size_t>(width) * 4; ++i) line[i] = src[i];
    } else {
        for (int32_t x = 0; x < width; ++x, src += C, line += 4) {
            line[0] = src[0], line[1] = src[1], line[2] = src[2], line[3] = 0.0f;
        }
    }
}

Pixel PixelAt(const float* line, int32_t x) {
    Pixel v;
    std::memcpy(&v, line + static_cast<size_t>(x) * 4, sizeof v);
    return v;
}

// One float line through the horizontal taps.
void FilterLine(const float* line, const Taps& taps, Pixel* out) {
    for (size_t x = 0; x < taps.first.size(); ++x) {
        const Pixel* w = taps.WeightsOf(x);
        const float* p = line + static_cast<size_t>(taps.first[x]) * 4;
        const int32_t count = Padded(taps.count[x]);
        Pixel a0{}, a1{}, a2{}, a3{};
        for (int32_t k = 0; k < count; k += kPartialSums) {
            a0 += w[k] * PixelAt(p, k);
            a1 += w[k + 1] * PixelAt(p, k + 1);
            a2 += w[k + 2] * PixelAt(p, k + 2);
            a3 += w[k + 3] * PixelAt(p, k + 3);
        }
        out[x] = (a0 + a1) + (a2 + a3);
    }
}

// Rows a destination row reads must all be in the ring at once, with every row up to the furthest
// read so far already filtered.
int32_t RingRows(const Taps& rows) {
    int32_t furthest = 0, needed = 1;
    for (size_t y = 0; y < rows.first.size(); ++y) {
        furthest = std::max(furthest, rows.first[y] + rows.count[y] - 1);
        needed = std::max(needed, furthest - rows.first[y] + 1);
    }
    return needed;
}

// Rounded to the nearest byte; ringing filters overshoot, so clamp first.
template <int C>
void StorePixel(Pixel v, uint8_t* out) {
    v = v < 0.0f ? Pixel{} : v;
    v = v > 255.0f ? Pixel{} + 255.0f : v;
    const PixelInts rounded = __builtin_convertvector(v + 0.5f, PixelInts);
    const PixelBytes bytes = __builtin_convertvector(rounded, PixelBytes);
    std::memcpy(out, &bytes, C);
}

// Vertical taps of one destination row over rows already in the ring; out gets its bytes.
template <int C>
void FilterColumns(const Pixel* const* tapRows, const Pixel* w, int32_t count, size_t width, uint8_t* out) {
    for (size_t x = 0; x < width; ++x, out += C) {
        Pixel a0{}, a1{}, a2{}, a3{};
        for (int32_t k = 0; k < count; k += kPartialSums) {
            a0 += w[k] * tapRows[k][x];
            a1 += w[k + 1] * tapRows[k + 1][x];
            a2 += w[k + 2] * tapRows[k + 2][x];
            a3 += w[k + 3] * tapRows[k + 3][x];
        }
        StorePixel<C>((a0 + a1) + (a2 + a3), out);
    }
}

template <int C>
void Resample(const uint8_t* src, int32_t srcWidth, uint8_t* dst, const Taps& cols, const Taps& rows) {
    const size_t dstWidth = cols.first.size();
    const int32_t ringRows = RingRows(rows);
    std::vector<Pixel> ring(dstWidth * static_cast<size_t>(ringRows));
    std::vector<float> line(static_cast<size_t>(srcWidth + kPartialSums) * 4, 0.0f);
    std::vector<const Pixel*> tapRows(static_cast<size_t>(rows.stride));
    const size_t srcPitch = static_cast<size_t>(srcWidth) * C;
    // Source rows below neededFrom[y] are read by no destination row from y on.
    std::vector<int32_t> neededFrom(rows.first);
    for (size_t y = neededFrom.size() - 1; y > 0; --y) {
        neededFrom[y - 1] = std::min(neededFrom[y - 1], neededFrom[y]);
    }
    int32_t filtered = 0;  // source rows through the horizontal pass so far
    for (size_t y = 0; y < rows.first.size(); ++y) {
        const int32_t first = rows.first[y], count = rows.count[y];
        for (; filtered < first + count; ++filtered) {
            if (filtered < neededFrom[y]) continue;
            LoadLine<C>(src + static_cast<size_t>(filtered) * srcPitch, srcWidth, line.data());
            FilterLine(line.data(), cols, &ring[static_cast<size_t>(filtered % ringRows) * dstWidth]);
        }
        // Padding taps have zero weights; they read the first row, which is in the ring anyway.
        for (int32_t k = 0; k < Padded(count); ++k) {
            const int32_t row = k < count ? first + k : first;
            tapRows[static_cast<size_t>(k)] = &ring[static_cast<size_t>(row % ringRows) * dstWidth];
        }
        FilterColumns<C>(tapRows.data(), rows.WeightsOf(y), Padded(count), dstWidth, dst + y * dstWidth * C);
    }
}

}  // namespace

bool ResamplePixels(std::span<const uint8_t> src, int32_t srcWidth, int32_t srcHeight,
                    std::span<uint8_t> dst, int32_t dstWidth, int32_t dstHeight, int32_t channels,
                    int32_t algorithm) {
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return false;
    if (channels != 3 && channels != 4) return false;
    const auto bytes = [channels](int32_t w, int32_t h) {
        return static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(channels);
    };
    if (src.size() < bytes(srcWidth, srcHeight) || dst.size() < bytes(dstWidth, dstHeight)) return false;
    const Taps cols = MakeTaps(algorithm, srcWidth, dstWidth);
    const Taps rows = MakeTaps(algorithm, srcHeight, dstHeight);
    if (channels == 4) {
        Resample<4>(src.data(), srcWidth, dst.data(), cols, rows);
    } else {
        Resample<3>(src.data(), srcWidth, dst.data(), cols, rows);
    }
    return true;
}
