// Separable resampling: per-axis tap tables (cached per thread), a horizontal pass into float rows
// kept in a small ring, and a vertical pass from the ring into bytes; resample_kernels.cpp holds the
// loops of each SIMD path.
#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <vector>

#include "image/resample_kernels.h"
#include "image/resample_paths.h"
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

using resample::AxisTaps;
using resample::Padded;

// For each destination pixel of one axis: the first source pixel it reads and its weights, for a
// run of consecutive source pixels inside the image (edge repetition folded into the end weights).
struct Taps {
    std::vector<int32_t> first;
    std::vector<int32_t> count;
    std::vector<float> weights;  // stride per destination pixel
    int32_t stride = 0;

    Taps(int32_t dstSize, int32_t maxCount)
        : first(static_cast<size_t>(dstSize)),
          count(static_cast<size_t>(dstSize)),
          weights(static_cast<size_t>(dstSize) * static_cast<size_t>(Padded(maxCount)), 0.0f),
          stride(Padded(maxCount)) {}

    float* WeightsOf(size_t i) { return &weights[i * static_cast<size_t>(stride)]; }
    const float* WeightsOf(size_t i) const { return &weights[i * static_cast<size_t>(stride)]; }
    AxisTaps View() const { return {first.data(), count.data(), weights.data(), stride, first.size()}; }
};

Taps PointTaps(int32_t srcSize, int32_t dstSize) {
    Taps taps(dstSize, 1);
    for (int32_t i = 0; i < dstSize; ++i) {
        // The source pixel under the destination pixel's centre, in exact integers.
        const int64_t j = (int64_t{2} * i + 1) * srcSize / (int64_t{2} * dstSize);
        const auto at = static_cast<size_t>(i);
        taps.first[at] = static_cast<int32_t>(std::min<int64_t>(j, srcSize - 1));
        taps.count[at] = 1;
        *taps.WeightsOf(at) = 1.0f;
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
        float* out = taps.WeightsOf(at);
        for (int32_t k = begin; k < end; ++k) out[k - begin] = static_cast<float>(run[static_cast<size_t>(k)] / sum);
    }
    return taps;
}

// Taps depend only on the filter and the two sizes, and a build asks for the same few again and
// again (every level of every image of a size): each thread keeps the latest ones, within a budget.
constexpr size_t kTapCacheBytes = size_t{8} << 20;

struct CachedTaps {
    const Kernel* kernel;
    int32_t srcSize, dstSize;
    Taps taps;
};

const Taps& TapsFor(int32_t algorithm, int32_t srcSize, int32_t dstSize) {
    thread_local std::vector<std::unique_ptr<CachedTaps>> cache;  // most recently used last
    const Kernel* kernel = &KernelOf(algorithm);
    for (size_t i = cache.size(); i-- > 0;) {
        const CachedTaps& c = *cache[i];
        if (c.kernel == kernel && c.srcSize == srcSize && c.dstSize == dstSize) {
            std::rotate(cache.begin() + static_cast<ptrdiff_t>(i), cache.begin() + static_cast<ptrdiff_t>(i) + 1,
                        cache.end());
            return cache.back()->taps;
        }
    }
    cache.push_back(std::make_unique<CachedTaps>(CachedTaps{
        kernel, srcSize, dstSize,
        kernel->weight ? FilterTaps(*kernel, srcSize, dstSize) : PointTaps(srcSize, dstSize)}));
    const auto bytesOf = [](const CachedTaps& c) { return c.taps.weights.size() * sizeof(float); };
    size_t bytes = 0;
    for (const auto& c : cache) bytes += bytesOf(*c);
    while (cache.size() > 2 && bytes > kTapCacheBytes) {  // the two of this call stay
        bytes -= bytesOf(*cache.front());
        cache.erase(cache.begin());
    }
    return cache.back()->taps;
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

// Working memory of one thread, kept from call to call: it only ever grows.
struct Scratch {
    std::vector<float> ring, line;
    std::vector<const float*> tapRows;
    std::vector<int32_t> neededFrom;
};

template <typename T>
T* Sized(std::vector<T>& v, size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

// Source rows go through the horizontal pass up to this many at a time, sharing the taps' loads.
constexpr int32_t kLineBatch = 4;

void Resample(const resample::Kernels& kernels, const uint8_t* src, int32_t srcWidth, int32_t channels,
              uint8_t* dst, const Taps& cols, const Taps& rows) {
    thread_local Scratch scratch;
    const size_t dstWidth = cols.first.size(), dstHeight = rows.first.size();
    const size_t rowFloats = dstWidth * 4;
    const int32_t ringRows = RingRows(rows);
    float* ring = Sized(scratch.ring, rowFloats * static_cast<size_t>(ringRows));
    // Padding taps read past the last pixel a line holds: zeros, weighed zero.
    const size_t lineFloats = static_cast<size_t>(srcWidth + cols.stride) * 4;
    float* lines = Sized(scratch.line, lineFloats * kLineBatch);
    for (int32_t l = 0; l < kLineBatch; ++l) {
        std::fill(lines + lineFloats * l + static_cast<size_t>(srcWidth) * 4, lines + lineFloats * (l + 1), 0.0f);
    }
    const float** tapRows = Sized(scratch.tapRows, static_cast<size_t>(rows.stride));
    // Source rows below neededFrom[y] are read by no destination row from y on.
    int32_t* neededFrom = Sized(scratch.neededFrom, dstHeight);
    std::copy(rows.first.begin(), rows.first.end(), neededFrom);
    for (size_t y = dstHeight - 1; y > 0; --y) neededFrom[y - 1] = std::min(neededFrom[y - 1], neededFrom[y]);
    const AxisTaps colTaps = cols.View();
    const size_t srcPitch = static_cast<size_t>(srcWidth) * static_cast<size_t>(channels);
    const size_t dstPitch = dstWidth * static_cast<size_t>(channels);
    int32_t filtered = 0;  // source rows through the horizontal pass so far
    const float* batchIn[kLineBatch];
    float* batchOut[kLineBatch];
    for (size_t y = 0; y < dstHeight; ++y) {
        const int32_t first = rows.first[y], count = rows.count[y];
        int32_t batch = 0;
        for (; filtered < first + count; ++filtered) {
            if (filtered < neededFrom[y]) continue;
            float* line = lines + lineFloats * static_cast<size_t>(batch);
            kernels.loadLine(src + static_cast<size_t>(filtered) * srcPitch, srcWidth, channels, line);
            batchIn[batch] = line;
            batchOut[batch] = ring + static_cast<size_t>(filtered % ringRows) * rowFloats;
            if (++batch == kLineBatch) {
                kernels.filterLines(batchIn, batch, colTaps, batchOut);
                batch = 0;
            }
        }
        if (batch > 0) kernels.filterLines(batchIn, batch, colTaps, batchOut);
        // Padding taps have zero weights; they read the first row, which is in the ring anyway.
        for (int32_t k = 0; k < Padded(count); ++k) {
            const int32_t row = k < count ? first + k : first;
            tapRows[k] = ring + static_cast<size_t>(row % ringRows) * rowFloats;
        }
        kernels.filterColumns(tapRows, rows.WeightsOf(y), Padded(count), dstWidth, channels, dst + y * dstPitch);
    }
}

}  // namespace

bool ResamplePixels(std::span<const uint8_t> src, int32_t srcWidth, int32_t srcHeight,
                    std::span<uint8_t> dst, int32_t dstWidth, int32_t dstHeight, int32_t channels,
                    int32_t algorithm) {
    return ResamplePixelsOnPath(dxt::BestSimdPath(), src, srcWidth, srcHeight, dst, dstWidth, dstHeight, channels,
                                algorithm);
}

bool ResamplePixelsOnPath(dxt::SimdPath path, std::span<const uint8_t> src, int32_t srcWidth, int32_t srcHeight,
                          std::span<uint8_t> dst, int32_t dstWidth, int32_t dstHeight, int32_t channels,
                          int32_t algorithm) {
    if (!dxt::SimdPathAvailable(path)) return false;
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return false;
    if (channels != 3 && channels != 4) return false;
    const auto bytes = [channels](int32_t w, int32_t h) {
        return static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(channels);
    };
    if (src.size() < bytes(srcWidth, srcHeight) || dst.size() < bytes(dstWidth, dstHeight)) return false;
    const Taps& cols = TapsFor(algorithm, srcWidth, dstWidth);
    const Taps& rows = TapsFor(algorithm, srcHeight, dstHeight);
    Resample(resample::KernelsFor(path), src.data(), srcWidth, channels, dst.data(), cols, rows);
    return true;
}
