// Separable resampling: per-axis tap tables from the filters' weights (cached per thread), a
// horizontal pass into float rows kept in a small ring, and a vertical pass from the ring into
// bytes; resample_kernels.cpp holds the loops of each SIMD path.
#include "pixels/resample.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "pixels/resample_filters.h"
#include "pixels/resample_kernels.h"
#include "pixels/resample_paths.h"
#include "platform/parallel.h"

namespace {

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

// The filter's double weights as floats, each run padded with zeros to a multiple of four.
Taps FloatTaps(const FilterWeights& filter) {
    Taps taps(static_cast<int32_t>(filter.first.size()), filter.stride);
    taps.first = filter.first;
    taps.count = filter.count;
    for (size_t i = 0; i < filter.first.size(); ++i) {
        std::copy_n(filter.Of(i), filter.count[i], taps.WeightsOf(i));  // double to float
    }
    return taps;
}

// Taps depend only on the filter and the two sizes, and a build asks for the same few again and
// again (every level of every image of a size): each thread keeps the latest ones, within a budget.
constexpr size_t kTapCacheBytes = size_t{8} << 20;

struct CachedTaps {
    int32_t algorithm, srcSize, dstSize;
    std::shared_ptr<const Taps> taps;
};

// Shared, so that a call holding many stays safe when the cache lets them go.
std::shared_ptr<const Taps> TapsFor(int32_t algorithm, int32_t srcSize, int32_t dstSize) {
    thread_local std::vector<std::unique_ptr<CachedTaps>> cache;  // most recently used last
    for (size_t i = cache.size(); i-- > 0;) {
        const CachedTaps& c = *cache[i];
        if (c.algorithm == algorithm && c.srcSize == srcSize && c.dstSize == dstSize) {
            std::rotate(cache.begin() + static_cast<ptrdiff_t>(i), cache.begin() + static_cast<ptrdiff_t>(i) + 1,
                        cache.end());
            return cache.back()->taps;
        }
    }
    cache.push_back(std::make_unique<CachedTaps>(CachedTaps{
        algorithm, srcSize, dstSize, std::make_shared<const Taps>(FloatTaps(WeightsOfFilter(algorithm, srcSize, dstSize)))}));
    const auto bytesOf = [](const CachedTaps& c) { return c.taps->weights.size() * sizeof(float); };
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
// Each level reads the whole source once, from memory: its rows are asked for this far ahead.
constexpr int32_t kPrefetchRows = 8;
// Destination rows per band when a resize is split across threads.
constexpr int64_t kBandRows = 64;

// Destination rows y0 .. y1 - 1; a row's bytes depend only on the source rows it reads, whichever
// band it falls in.
void Resample(const resample::Kernels& kernels, const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t channels,
              uint8_t* dst, const Taps& cols, const Taps& rows, size_t y0, size_t y1) {
    thread_local Scratch scratch;
    const size_t dstWidth = cols.first.size(), dstHeight = rows.first.size();
    const size_t rowFloats = dstWidth * 4;
    // Rows are filtered up to kLineBatch - 1 ahead of the furthest a destination row reads, so
    // that a halving fills whole batches: the ring holds that many more.
    const int32_t ringRows = RingRows(rows) + kLineBatch - 1;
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
    std::copy(rows.first.begin() + static_cast<ptrdiff_t>(y0), rows.first.begin() + static_cast<ptrdiff_t>(y1),
              neededFrom + y0);
    for (size_t y = y1 - 1; y > y0; --y) neededFrom[y - 1] = std::min(neededFrom[y - 1], neededFrom[y]);
    const AxisTaps colTaps = cols.View();
    const size_t srcPitch = static_cast<size_t>(srcWidth) * static_cast<size_t>(channels);
    const size_t dstPitch = dstWidth * static_cast<size_t>(channels);
    int32_t filtered = neededFrom[y0];  // source rows through the horizontal pass so far (none below this is read)
    const float* batchIn[kLineBatch];
    float* batchOut[kLineBatch];
    for (size_t y = y0; y < y1; ++y) {
        const int32_t first = rows.first[y], count = rows.count[y];
        int32_t batch = 0;
        const int32_t until = filtered < first + count ? std::min(srcHeight, first + count + kLineBatch - 1) : filtered;
        for (; filtered < until; ++filtered) {
            if (filtered < neededFrom[y]) continue;
            float* line = lines + lineFloats * static_cast<size_t>(batch);
            if (filtered + kPrefetchRows < srcHeight) {
                const uint8_t* ahead = src + static_cast<size_t>(filtered + kPrefetchRows) * srcPitch;
                for (size_t b = 0; b < srcPitch; b += 64) __builtin_prefetch(ahead + b);
            }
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


// One destination of a pass that fills several from the same source rows.
struct Target {
    std::shared_ptr<const Taps> cols, rows;
    uint8_t* dst;
    int32_t ringRows;
    std::vector<uint8_t> reads;  // per source row: some destination row reads it
    std::vector<float> ring;
    size_t next = 0;  // the first destination row not yet made
};

Target MakeTarget(const ResampleTarget& t, int32_t srcWidth, int32_t srcHeight) {
    Target target{TapsFor(t.algorithm, srcWidth, t.width), TapsFor(t.algorithm, srcHeight, t.height), t.dst.data(), 0,
                  std::vector<uint8_t>(static_cast<size_t>(srcHeight), 0), {}};
    const Taps& rows = *target.rows;
    target.ringRows = RingRows(rows) + kLineBatch - 1;
    for (size_t y = 0; y < rows.first.size(); ++y) {
        std::fill_n(target.reads.begin() + rows.first[y], rows.count[y], uint8_t{1});
    }
    target.ring.resize(static_cast<size_t>(t.width) * 4 * static_cast<size_t>(target.ringRows));
    return target;
}

// Source rows in batches of kLineBatch, each made float once, then through every target's
// horizontal taps into its ring; a destination row is made as soon as its last source row is in.
// The same kernels on the same rows as Resample: the same bytes. A target's ring is written at most
// kLineBatch - 1 rows past the furthest row a waiting destination row reads, as in Resample.
void ResampleToTargets(const resample::Kernels& kernels, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                       int32_t channels, std::span<Target> targets) {
    int32_t widestStride = 1;
    for (const Target& t : targets) widestStride = std::max(widestStride, t.cols->stride);
    const size_t lineFloats = static_cast<size_t>(srcWidth + widestStride) * 4;
    std::vector<float> lines(lineFloats * kLineBatch, 0.0f);  // the padding past each line stays zero
    const size_t srcPitch = static_cast<size_t>(srcWidth) * static_cast<size_t>(channels);
    std::vector<const float*> tapRows;
    for (int32_t from = 0; from < srcHeight; from += kLineBatch) {
        const int32_t to = std::min(srcHeight, from + kLineBatch);
        const float* loaded[kLineBatch] = {};
        for (int32_t r = from; r < to; ++r) {
            const bool read = std::any_of(targets.begin(), targets.end(), [r](const Target& t) {
                return t.reads[static_cast<size_t>(r)] != 0;
            });
            if (!read) continue;
            if (r + kPrefetchRows < srcHeight) {
                const uint8_t* ahead = src + static_cast<size_t>(r + kPrefetchRows) * srcPitch;
                for (size_t b = 0; b < srcPitch; b += 64) __builtin_prefetch(ahead + b);
            }
            float* line = lines.data() + lineFloats * static_cast<size_t>(r - from);
            kernels.loadLine(src + static_cast<size_t>(r) * srcPitch, srcWidth, channels, line);
            loaded[r - from] = line;
        }
        for (Target& t : targets) {
            const Taps& cols = *t.cols;
            const Taps& rows = *t.rows;
            const size_t rowFloats = cols.first.size() * 4;
            const float* batchIn[kLineBatch];
            float* batchOut[kLineBatch];
            int32_t batch = 0;
            for (int32_t r = from; r < to; ++r) {
                if (!t.reads[static_cast<size_t>(r)]) continue;
                batchIn[batch] = loaded[r - from];
                batchOut[batch++] = t.ring.data() + static_cast<size_t>(r % t.ringRows) * rowFloats;
            }
            if (batch > 0) kernels.filterLines(batchIn, batch, cols.View(), batchOut);
            const size_t dstPitch = cols.first.size() * static_cast<size_t>(channels);
            for (; t.next < rows.first.size() && rows.first[t.next] + rows.count[t.next] <= to; ++t.next) {
                const int32_t first = rows.first[t.next], count = rows.count[t.next];
                tapRows.resize(static_cast<size_t>(Padded(count)));
                // Padding taps have zero weights; they read the first row, which is in the ring anyway.
                for (int32_t k = 0; k < Padded(count); ++k) {
                    const int32_t row = k < count ? first + k : first;
                    tapRows[static_cast<size_t>(k)] = t.ring.data() + static_cast<size_t>(row % t.ringRows) * rowFloats;
                }
                kernels.filterColumns(tapRows.data(), rows.WeightsOf(t.next), Padded(count), cols.first.size(), channels,
                                      t.dst + t.next * dstPitch);
            }
        }
    }
}

// The rings of the targets of one pass together; more targets take more passes over the source.
constexpr size_t kPassRingBytes = size_t{4} << 20;

bool Refused(std::span<const uint8_t> src, int32_t srcWidth, int32_t srcHeight, std::span<uint8_t> dst,
             int32_t dstWidth, int32_t dstHeight, int32_t channels) {
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return true;
    if (channels != 3 && channels != 4) return true;
    const auto bytes = [channels](int32_t w, int32_t h) {
        return static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(channels);
    };
    return src.size() < bytes(srcWidth, srcHeight) || dst.size() < bytes(dstWidth, dstHeight);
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
    if (Refused(src, srcWidth, srcHeight, dst, dstWidth, dstHeight, channels)) return false;
    const std::shared_ptr<const Taps> colTaps = TapsFor(algorithm, srcWidth, dstWidth);
    const std::shared_ptr<const Taps> rowTaps = TapsFor(algorithm, srcHeight, dstHeight);
    const Taps &cols = *colTaps, &rows = *rowTaps;
    const resample::Kernels& kernels = resample::KernelsFor(path);
    // Each band filters again the few source rows it shares with the band above: bands of at least
    // kBandRows rows keep that small.
    platform::ParallelRanges(dstHeight, kBandRows, [&](int64_t y0, int64_t y1) {
        Resample(kernels, src.data(), srcWidth, srcHeight, channels, dst.data(), cols, rows, static_cast<size_t>(y0),
                 static_cast<size_t>(y1));
    });
    return true;
}

bool ResamplePixelsToSizes(std::span<const uint8_t> src, int32_t srcWidth, int32_t srcHeight,
                           std::span<const ResampleTarget> targets, int32_t channels) {
    return ResamplePixelsToSizesOnPath(dxt::BestSimdPath(), src, srcWidth, srcHeight, targets, channels);
}

bool ResamplePixelsToSizesOnPath(dxt::SimdPath path, std::span<const uint8_t> src, int32_t srcWidth,
                                 int32_t srcHeight, std::span<const ResampleTarget> targets, int32_t channels) {
    if (!dxt::SimdPathAvailable(path)) return false;
    for (const ResampleTarget& t : targets) {
        if (Refused(src, srcWidth, srcHeight, t.dst, t.width, t.height, channels)) return false;
    }
    const resample::Kernels& kernels = resample::KernelsFor(path);
    // Every target costs about the same (its horizontal taps span the whole source row), so on an
    // image's threads each takes a share of the targets, each share with its own pass.
    platform::ParallelRanges(static_cast<int64_t>(targets.size()), 1, [&](int64_t begin, int64_t end) {
        std::vector<Target> pass;
        size_t ringBytes = 0;
        for (const ResampleTarget& t : targets.subspan(static_cast<size_t>(begin), static_cast<size_t>(end - begin))) {
            Target target = MakeTarget(t, srcWidth, srcHeight);
            const size_t bytes = target.ring.size() * sizeof(float);
            if (!pass.empty() && ringBytes + bytes > kPassRingBytes) {
                ResampleToTargets(kernels, src.data(), srcWidth, srcHeight, channels, pass);
                pass.clear();
                ringBytes = 0;
            }
            pass.push_back(std::move(target));
            ringBytes += bytes;
        }
        if (!pass.empty()) ResampleToTargets(kernels, src.data(), srcWidth, srcHeight, channels, pass);
    });
    return true;
}
