// Separable resampling in exact fixed point: per-axis tap tables quantised from the filters'
// double weights (cached per thread), a horizontal pass into int16 rows kept in a small ring, and
// a vertical pass from the ring into bytes; resample_kernels.cpp holds the loops of each path.
#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "image/resample_filters.h"
#include "image/resample_kernels.h"
#include "image/resample_paths.h"

namespace {

using resample::AxisTaps;
using resample::kLineBits;
using resample::kWideBits;
using resample::PaddedPairs;

// The horizontal pass reads bytes: 255 * 2^22 and its bias (under 2^28 + 2^13) stay inside
// int32. The vertical one reads values within int16: 32768 * 65408 and its rounding term (2^21
// at most) do too.
constexpr int64_t kLineWeightSum = int64_t{1} << 22;
constexpr int64_t kColumnWeightSum = 65408;
constexpr int32_t kLineMaxShift = 21, kColumnMaxShift = 15;
// Below kLineBits + 1 fraction bits the horizontal rounding has no half; no filter gets there.
constexpr int32_t kMinShift = kLineBits + 1;
// The vertical pass turns wide when 16-bit weights could be this far off in a sum's share of a
// byte: their error, times the most a horizontal value strays from mid-grey, stays under a
// fifth of a level (the horizontal weights, with up to 21 bits, stay far under it for any axis
// below 10000 pixels). So the result is always within one level of the double evaluation.
constexpr double kColumnErrorShare = 1.0 / 1024.0;

// One axis in fixed point. Destination pixel i reads rows (or columns) first[i] ..
// first[i] + count[i] - 1, first[i] even (a leading zero weight where the filter's run starts
// odd), in pairs[i] pairs of 16-bit weights; the wide weights, one int32 each, only where
// `wide` says.
struct Taps {
    std::vector<int32_t> first, count, pairs, weights, wideWeights;
    int32_t stride = resample::kPairBlock;  // pairs a destination pixel
    int32_t shift = kMinShift;
    bool wide = false;

    const int32_t* WeightsOf(size_t i) const { return &weights[i * static_cast<size_t>(stride)]; }
    const int32_t* WideOf(size_t i) const { return &wideWeights[i * 2 * static_cast<size_t>(stride)]; }
    AxisTaps View() const { return {first.data(), pairs.data(), weights.data(), stride, shift, first.size()}; }
};

// The run of destination pixel i from its even start: a leading zero where the filter's run
// starts odd.
std::vector<double> EvenRun(const FilterWeights& filter, size_t i) {
    const int32_t lead = filter.first[i] & 1;
    std::vector<double> run(static_cast<size_t>(lead + filter.count[i]), 0.0);
    std::copy_n(filter.Of(i), filter.count[i], run.begin() + lead);
    return run;
}

// The run's weights rounded to `bits` fraction bits so that they add up to exactly 1 << bits:
// the remainder of plain rounding goes one unit each to the weights that plain rounding moved
// furthest the other way, so no weight is off by a unit or more.
std::vector<int64_t> Quantised(const std::vector<double>& run, int32_t bits) {
    std::vector<int64_t> q(run.size());
    std::vector<double> residue(run.size());  // exact less rounded
    const double one = std::ldexp(1.0, bits);
    int64_t remainder = int64_t{1} << bits;
    for (size_t k = 0; k < run.size(); ++k) {
        q[k] = std::llround(run[k] * one);
        residue[k] = run[k] * one - static_cast<double>(q[k]);
        remainder -= q[k];
    }
    std::vector<size_t> order(run.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Largest residue first (those rounded down most); ties by position, for the same taps always.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return residue[a] > residue[b]; });
    for (size_t k = 0; remainder > 0; ++k, --remainder) ++q[order[k % order.size()]];
    for (size_t k = 0; remainder < 0; ++k, ++remainder) --q[order[order.size() - 1 - k % order.size()]];
    return q;
}

// The most fraction bits, up to maxShift, at which every weight fits 16 bits and every run's sum
// of magnitudes stays within weightSum; kMinShift when none does (no filter comes near).
int32_t ShiftFor(const FilterWeights& filter, int32_t maxShift, int64_t weightSum) {
    for (int32_t bits = maxShift; bits > kMinShift; --bits) {
        bool fits = true;
        for (size_t i = 0; fits && i < filter.first.size(); ++i) {
            int64_t magnitude = 0;
            for (int64_t w : Quantised(EvenRun(filter, i), bits)) {
                fits = fits && w >= -32768 && w <= 32767;
                magnitude += w < 0 ? -w : w;
            }
            fits = fits && magnitude <= weightSum;
        }
        if (fits) return bits;
    }
    return kMinShift;
}

Taps FixedTaps(const FilterWeights& filter, bool vertical) {
    Taps taps;
    const size_t size = filter.first.size();
    taps.first.resize(size);
    taps.count.resize(size);
    taps.pairs.resize(size);
    int32_t widest = 1;
    for (size_t i = 0; i < size; ++i) {
        taps.first[i] = filter.first[i] & ~1;
        taps.count[i] = (filter.first[i] & 1) + filter.count[i];
        taps.pairs[i] = (taps.count[i] + 1) / 2;
        widest = std::max(widest, taps.pairs[i]);
    }
    taps.stride = PaddedPairs(widest);
    taps.shift = vertical ? ShiftFor(filter, kColumnMaxShift, kColumnWeightSum)
                          : ShiftFor(filter, kLineMaxShift, kLineWeightSum);
    taps.weights.assign(size * static_cast<size_t>(taps.stride), 0);
    const double one = std::ldexp(1.0, taps.shift);
    double worst = 0.0;  // the largest sum of a run's weight errors
    for (size_t i = 0; i < size; ++i) {
        const std::vector<double> run = EvenRun(filter, i);
        const std::vector<int64_t> q = Quantised(run, taps.shift);
        double error = 0.0;
        for (size_t k = 0; k < q.size(); ++k) {
            const auto w = static_cast<int32_t>(std::clamp<int64_t>(q[k], -32768, 32767));
            const auto bits = static_cast<uint32_t>(static_cast<uint16_t>(w)) << (k % 2 ? 16 : 0);
            int32_t& pair = taps.weights[i * static_cast<size_t>(taps.stride) + k / 2];
            pair = static_cast<int32_t>(static_cast<uint32_t>(pair) | bits);
            error += std::fabs(static_cast<double>(q[k]) / one - run[k]);
        }
        worst = std::max(worst, error);
    }
    taps.wide = vertical && worst > kColumnErrorShare;
    if (taps.wide) {
        taps.wideWeights.assign(size * 2 * static_cast<size_t>(taps.stride), 0);
        for (size_t i = 0; i < size; ++i) {
            const std::vector<int64_t> q = Quantised(EvenRun(filter, i), kWideBits);
            std::copy(q.begin(), q.end(), taps.wideWeights.begin() + static_cast<ptrdiff_t>(i * 2 * static_cast<size_t>(taps.stride)));
        }
    }
    return taps;
}

// Taps depend only on the filter, the two sizes and the axis, and a build asks for the same few
// again and again (every level of every image of a size): each thread keeps the latest ones,
// within a budget.
constexpr size_t kTapCacheBytes = size_t{8} << 20;

struct CachedTaps {
    int32_t algorithm, srcSize, dstSize;
    bool vertical;
    Taps taps;
};

const Taps& TapsFor(int32_t algorithm, int32_t srcSize, int32_t dstSize, bool vertical) {
    thread_local std::vector<std::unique_ptr<CachedTaps>> cache;  // most recently used last
    for (size_t i = cache.size(); i-- > 0;) {
        const CachedTaps& c = *cache[i];
        if (c.algorithm == algorithm && c.srcSize == srcSize && c.dstSize == dstSize && c.vertical == vertical) {
            std::rotate(cache.begin() + static_cast<ptrdiff_t>(i), cache.begin() + static_cast<ptrdiff_t>(i) + 1,
                        cache.end());
            return cache.back()->taps;
        }
    }
    cache.push_back(std::make_unique<CachedTaps>(
        CachedTaps{algorithm, srcSize, dstSize, vertical, FixedTaps(WeightsOfFilter(algorithm, srcSize, dstSize), vertical)}));
    const auto bytesOf = [](const CachedTaps& c) {
        return (c.taps.weights.size() + c.taps.wideWeights.size() + 4 * c.taps.first.size()) * sizeof(int32_t);
    };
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
    std::vector<int16_t> ring, lines;
    std::vector<const int16_t*> tapRows;
    std::vector<int32_t> neededFrom;
    std::vector<int64_t> sums;
};

template <typename T>
T* Sized(std::vector<T>& v, size_t n) {
    if (v.size() < n) v.resize(n);
    return v.data();
}

// Source rows go through the horizontal pass up to this many at a time, sharing the taps' loads.
constexpr int32_t kLineBatch = 4;
constexpr int32_t kPrefetchRows = 8;

void Resample(const resample::Kernels& kernels, const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t channels,
              uint8_t* dst, const Taps& cols, const Taps& rows) {
    thread_local Scratch scratch;
    const size_t dstWidth = cols.first.size(), dstHeight = rows.first.size();
    const size_t rowValues = dstWidth * 4;
    const int32_t ringRows = RingRows(rows);
    int16_t* ring = Sized(scratch.ring, rowValues * static_cast<size_t>(ringRows));
    // Padding taps read past the last pair a line holds: zeros, weighed zero.
    const size_t linePairs = static_cast<size_t>((srcWidth + 1) / 2);
    const size_t lineValues = (linePairs + static_cast<size_t>(cols.stride)) * 8;
    int16_t* lines = Sized(scratch.lines, lineValues * kLineBatch);
    for (int32_t l = 0; l < kLineBatch; ++l) {
        std::fill(lines + lineValues * static_cast<size_t>(l) + linePairs * 8, lines + lineValues * static_cast<size_t>(l + 1),
                  int16_t{0});
    }
    const int16_t** tapRows = Sized(scratch.tapRows, 2 * static_cast<size_t>(rows.stride));
    int64_t* sums = rows.wide ? Sized(scratch.sums, rowValues) : nullptr;
    // Source rows below neededFrom[y] are read by no destination row from y on.
    int32_t* neededFrom = Sized(scratch.neededFrom, dstHeight);
    std::copy(rows.first.begin(), rows.first.end(), neededFrom);
    for (size_t y = dstHeight - 1; y > 0; --y) neededFrom[y - 1] = std::min(neededFrom[y - 1], neededFrom[y]);
    const AxisTaps colTaps = cols.View();
    const size_t srcPitch = static_cast<size_t>(srcWidth) * static_cast<size_t>(channels);
    const size_t dstPitch = dstWidth * static_cast<size_t>(channels);
    int32_t filtered = 0;  // source rows through the horizontal pass so far
    const int16_t* batchIn[kLineBatch];
    int16_t* batchOut[kLineBatch];
    for (size_t y = 0; y < dstHeight; ++y) {
        const int32_t first = rows.first[y], count = rows.count[y];
        int32_t batch = 0;
        for (; filtered < first + count; ++filtered) {
            if (filtered < neededFrom[y]) continue;
            int16_t* line = lines + lineValues * static_cast<size_t>(batch);
            if (filtered + kPrefetchRows < srcHeight) {
                const uint8_t* ahead = src + static_cast<size_t>(filtered + kPrefetchRows) * srcPitch;
                for (size_t b = 0; b < srcPitch; b += 64) __builtin_prefetch(ahead + b);
            }
            kernels.loadLine(src + static_cast<size_t>(filtered) * srcPitch, srcWidth, channels, line);
            batchIn[batch] = line;
            batchOut[batch] = ring + static_cast<size_t>(filtered % ringRows) * rowValues;
            if (++batch == kLineBatch) {
                kernels.filterLines(batchIn, batch, colTaps, batchOut);
                batch = 0;
            }
        }
        if (batch > 0) kernels.filterLines(batchIn, batch, colTaps, batchOut);
        // Padding taps have zero weights; they read the first row, which is in the ring anyway.
        const int32_t taps = rows.wide ? count : 2 * rows.pairs[y];
        for (int32_t k = 0; k < taps; ++k) {
            const int32_t row = k < count ? first + k : first;
            tapRows[k] = ring + static_cast<size_t>(row % ringRows) * rowValues;
        }
        uint8_t* out = dst + y * dstPitch;
        if (rows.wide) {
            kernels.filterColumnsWide(tapRows, rows.WideOf(y), count, dstWidth, channels, sums, out);
        } else {
            kernels.filterColumns(tapRows, rows.WeightsOf(y), rows.pairs[y], rows.shift, dstWidth, channels, out);
        }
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
    const Taps& cols = TapsFor(algorithm, srcWidth, dstWidth, false);
    const Taps& rows = TapsFor(algorithm, srcHeight, dstHeight, true);
    Resample(resample::KernelsFor(path), src.data(), srcWidth, srcHeight, channels, dst.data(), cols, rows);
    return true;
}
