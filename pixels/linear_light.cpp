/*
 * Filters in two passes interleaved by row: MakeTaps prepares both axes' weights, FilterRow
 * decodes a source row and shrinks it across, and a weighted sum of such rows makes each
 * destination row, encoded at once. Between the passes values stay float and unclamped, so what a
 * kernel's negative weights push out of range can still cancel out; only the final encoding
 * clamps.
 */
#include "pixels/linear_light.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "pixels/resample_filters.h"
#include "pixels/scale_algorithm.h"

namespace {

// For each destination pixel of one axis: the first source pixel it reads and the float weights
// of a run of consecutive source pixels from there (the image layer's filter weights).
struct AxisTaps {
    // Destination pixel x has its weights from x * stride on, of which only the first count[x] are
    // read.
    std::vector<int32_t> first, count;
    std::vector<float> weights;  // stride per destination pixel
    int32_t stride = 1;
};

AxisTaps MakeTaps(int32_t algorithm, int32_t srcSize, int32_t dstSize) {
    FilterWeights filter = WeightsOfFilter(algorithm, srcSize, dstSize);
    AxisTaps taps{std::move(filter.first), std::move(filter.count), {}, filter.stride};
    taps.weights.assign(filter.weights.begin(), filter.weights.end());  // double to float
    return taps;
}

const std::array<float, 256>& DecodeTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int v = 0; v < 256; ++v) {
            const double s = v / 255.0;
            // The curve is a straight line near black: byte 10 (0.0392) is divided by 12.92, byte
            // 11 (0.0431) already takes the power.
            t[static_cast<size_t>(v)] =
                static_cast<float>(s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

uint8_t RoundedByte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// One source row decoded (R, G, B linear 0..1, A 0..255) and filtered through the horizontal taps.
void FilterRow(const uint8_t* src, int32_t srcWidth, const AxisTaps& taps, std::vector<float>& decoded,
               float* out) {
    const std::array<float, 256>& table = DecodeTable();
    for (size_t x = 0; x < static_cast<size_t>(srcWidth); ++x) {
        for (size_t c = 0; c < 3; ++c) decoded[4 * x + c] = table[src[4 * x + c]];
        decoded[4 * x + 3] = src[4 * x + 3];
    }
    for (size_t x = 0; x < taps.first.size(); ++x) {
        const float* w = &taps.weights[x * static_cast<size_t>(taps.stride)];
        const float* p = &decoded[4 * static_cast<size_t>(taps.first[x])];
        float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int32_t k = 0; k < taps.count[x]; ++k, p += 4) {
            for (int c = 0; c < 4; ++c) sum[c] += w[k] * p[c];
        }
        for (size_t c = 0; c < 4; ++c) out[4 * x + c] = sum[c];
    }
}

}  // namespace

float DecodeSrgb(uint8_t value) { return DecodeTable()[value]; }

uint8_t EncodeSrgb(float linear) {
    // Negative weights can overshoot at hard edges, so the sum may lie slightly below 0 or above
    // 1.
    const float l = std::clamp(linear, 0.0f, 1.0f);
    const float s = l <= 0.0031308f ? 12.92f * l : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
    return RoundedByte(s * 255.0f);
}

bool ReduceInLinearLight(std::span<const uint8_t> src, int32_t srcWidth, int32_t srcHeight, std::span<uint8_t> dst,
                         int32_t dstWidth, int32_t dstHeight, int32_t algorithm) {
    // Every refusal comes before the first write to dst; sizes below 1 go first, as a negative one
    // would become huge as size_t.
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return false;
    if (dstWidth > srcWidth || dstHeight > srcHeight) return false;
    const auto srcRow = static_cast<size_t>(srcWidth) * 4, dstRow = static_cast<size_t>(dstWidth) * 4;
    if (src.size() < srcRow * static_cast<size_t>(srcHeight) || dst.size() < dstRow * static_cast<size_t>(dstHeight)) {
        return false;
    }
    const AxisTaps across = MakeTaps(algorithm, srcWidth, dstWidth);
    const AxisTaps down = MakeTaps(algorithm, srcHeight, dstHeight);

    // Filtered source rows, row r in slot r % slots; a destination row reads at most stride rows.
    const auto slots = static_cast<size_t>(down.stride);
    std::vector<float> ring(slots * dstRow);
    // No source row is -1, so each slot is filtered on its first use.
    std::vector<int32_t> held(slots, -1);
    std::vector<float> decoded(srcRow), row(dstRow);
    for (int32_t y = 0; y < dstHeight; ++y) {
        const auto at = static_cast<size_t>(y);
        std::fill(row.begin(), row.end(), 0.0f);
        for (int32_t k = 0; k < down.count[at]; ++k) {
            const int32_t r = down.first[at] + k;
            float* filtered = &ring[static_cast<size_t>(r) % slots * dstRow];
            // One destination row's source rows are consecutive and at most slots many, so they
            // never share a slot: with 6 slots, rows 4 to 9 sit in 4, 5, 0, 1, 2, 3. Rows the
            // previous destination row also read are still there and are not filtered again.
            if (held[static_cast<size_t>(r) % slots] != r) {
                FilterRow(&src[static_cast<size_t>(r) * srcRow], srcWidth, across, decoded, filtered);
                held[static_cast<size_t>(r) % slots] = r;
            }
            const float w = down.weights[at * static_cast<size_t>(down.stride) + static_cast<size_t>(k)];
            // Added in source row order; float sums depend on the order, so another one could
            // change output bytes.
            for (size_t i = 0; i < dstRow; ++i) row[i] += w * filtered[i];
        }
        uint8_t* out = &dst[at * dstRow];
        for (size_t i = 0; i < dstRow; i += 4) {
            for (size_t c = 0; c < 3; ++c) out[i + c] = EncodeSrgb(row[i + c]);
            // Alpha was never decoded, so it is still on the byte scale and skips the curve.
            out[i + 3] = RoundedByte(row[i + 3]);
        }
    }
    return true;
}
