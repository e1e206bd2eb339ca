/*
 * Shrinks 8-bit RGBA pictures in two separable passes. MakeTaps turns a filter number and two
 * sizes into runs of weights, once per axis; FilterRow decodes a source row and applies the
 * horizontal runs, and ReduceInLinearLight sums filtered rows by the vertical runs and encodes the
 * result. ReduceImageInLinearLight wraps this for TexImage stores and relies on the library's
 * bound image, so its order of calls matters. The only state kept between calls is the decode
 * table.
 */
#include "batch/pipeline/linear_light.h"

#include <IL/il.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "image/tex_image.h"
#include "rules/texture_options.h"

namespace {

// The kernels over the distance x in source pixels, before any stretch.
double Box(double x) { return x >= -0.5 && x < 0.5 ? 1.0 : 0.0; }

// Falls to zero at distance 1, the radius FilterOf gives it; at 0.25 the weight is 0.75.
double Tent(double x) { return std::max(0.0, 1.0 - std::fabs(x)); }

// The quadratic B-spline.
double Bell(double x) {
    x = std::fabs(x);
    // The two pieces meet at 0.5, where both give 0.5.
    return x < 0.5 ? 0.75 - x * x : x < 1.5 ? 0.5 * (x - 1.5) * (x - 1.5) : 0.0;
}

// The cubic B-spline.
double CubicBSpline(double x) {
    x = std::fabs(x);
    // The pieces meet at 1, where both give 1/6.
    return x < 1.0 ? 2.0 / 3.0 - x * x + 0.5 * x * x * x : x < 2.0 ? (2.0 - x) * (2.0 - x) * (2.0 - x) / 6.0 : 0.0;
}

// The quotient is 0/0 at the centre, so its limit 1 is returned there. At other whole x the
// rounded pi leaves tiny values instead of zeros, which MakeTaps trims at the ends of a run.
double NormalisedSinc(double x) { return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

// Weights between distances 1 and 2 are negative, so filtered values can overshoot the pixels'
// range; the encoders clamp them.
double Lanczos3(double x) { return std::fabs(x) < 3.0 ? NormalisedSinc(x) * NormalisedSinc(x / 3.0) : 0.0; }

// Mitchell and Netravali's cubic with B = C = 1/3, written out.
double Mitchell(double x) {
    x = std::fabs(x);
    // At distance 1 this piece and the next both give 1/18, and the next reaches zero at 2.
    if (x < 1.0) return (7.0 * x * x * x - 12.0 * x * x + 16.0 / 3.0) / 6.0;
    if (x < 2.0) return (-7.0 / 3.0 * x * x * x + 12.0 * x * x - 20.0 * x + 32.0 / 3.0) / 6.0;
    return 0.0;
}

// The kernel is zero beyond radius, so MakeTaps looks no further; a null kernel sends it down the
// nearest-pixel path.
struct Filter {
    double radius;  // 0: the pixel under the centre
    double (*kernel)(double);
};

Filter FilterOf(int32_t algorithm) {
    switch (algorithm) {
        case SCALEALGORITHM_NEAREST: return {0.0, nullptr};
        case SCALEALGORITHM_LINEAR:
        case SCALEALGORITHM_BILINEAR:
        case SCALEALGORITHM_TRIANGLE: return {1.0, Tent};
        case SCALEALGORITHM_BOX: return {0.5, Box};
        case SCALEALGORITHM_BELL: return {1.5, Bell};
        case SCALEALGORITHM_BSPLINE: return {2.0, CubicBSpline};
        case SCALEALGORITHM_MITCHELL: return {2.0, Mitchell};
        default: return {3.0, Lanczos3};
    }
}

// For each destination pixel of one axis: the first source pixel it reads and the weights of a run
// of consecutive source pixels from there, edge repetition folded into the end weights.
struct AxisTaps {
    // One entry per destination pixel. Of a pixel's stride weights only the first count are used;
    // the rest stay zero.
    std::vector<int32_t> first, count;
    std::vector<float> weights;  // stride per destination pixel
    int32_t stride = 1;
};

// Weights this small against the sum are the rounding noise of a kernel's zeros: dropping them
// keeps a same-size axis a plain copy.
constexpr double kNegligible = 1e-9;

AxisTaps MakeTaps(int32_t algorithm, int32_t srcSize, int32_t dstSize) {
    const Filter filter = FilterOf(algorithm);
    const double scale = static_cast<double>(srcSize) / dstSize;
    const double stretch = std::max(1.0, scale);
    const double support = filter.radius * stretch;
    AxisTaps taps;
    // An interval of length 2 * support holds at most floor(2 * support) + 1 pixel centres, and
    // folding at the edges keeps a run within the source. Tent from 8 to 4 pixels: scale 2,
    // support 2, stride 5.
    taps.stride = static_cast<int32_t>(std::min<double>(srcSize, std::floor(2.0 * support) + 1.0));
    taps.first.resize(static_cast<size_t>(dstSize));
    taps.count.resize(static_cast<size_t>(dstSize));
    taps.weights.assign(static_cast<size_t>(dstSize) * static_cast<size_t>(taps.stride), 0.0f);
    std::vector<double> run(static_cast<size_t>(taps.stride));
    for (int32_t i = 0; i < dstSize; ++i) {
        const auto at = static_cast<size_t>(i);
        float* out = &taps.weights[at * static_cast<size_t>(taps.stride)];
        const double centre = (i + 0.5) * scale;  // source pixel j has its centre at j + 0.5
        if (!filter.kernel) {
            // The floor of the centre in whole numbers, with 64 bits for the product. From 5 to 2
            // pixels it picks 5 / 4 = 1 and 15 / 4 = 3.
            const int64_t j = (int64_t{2} * i + 1) * srcSize / (int64_t{2} * dstSize);
            taps.first[at] = static_cast<int32_t>(std::min<int64_t>(j, srcSize - 1));
            taps.count[at] = 1;
            out[0] = 1.0f;
            continue;
        }
        // The pixels whose centres lie within support; near a border lo and hi can fall outside
        // the source.
        const auto lo = static_cast<int32_t>(std::ceil(centre - support - 0.5));
        const auto hi = static_cast<int32_t>(std::floor(centre + support - 0.5));
        const int32_t first = std::clamp(lo, 0, srcSize - 1), last = std::clamp(hi, 0, srcSize - 1);
        std::fill(run.begin(), run.end(), 0.0);
        double sum = 0.0;
        for (int32_t j = lo; j <= hi; ++j) {
            const double w = filter.kernel((j + 0.5 - centre) / stretch);
            // A pixel past the border adds its weight to the border pixel. Tent from 8 to 4, i =
            // 0: j = -1..2 weigh 0.25, 0.75, 0.75, 0.25, folded to 1, 0.75, 0.25 and divided by 2
            // to 0.5, 0.375, 0.125.
            run[static_cast<size_t>(std::clamp(j, first, last) - first)] += w;
            sum += w;
        }
        if (std::fabs(sum) < kNegligible) {  // no weight reached a pixel: the one under the centre
            std::fill(run.begin(), run.end(), 0.0);
            run[static_cast<size_t>(std::clamp(static_cast<int32_t>(std::floor(centre)), first, last) - first)] = 1.0;
            sum = 1.0;
        }
        // The run is not yet divided by its sum, so the threshold scales with the sum.
        const auto negligible = [&](int32_t k) {
            return std::fabs(run[static_cast<size_t>(k)]) < kNegligible * std::fabs(sum);
        };
        // Only the ends are trimmed, since a run must stay consecutive, and at least one weight
        // remains.
        int32_t begin = 0, end = last - first + 1;
        while (end - begin > 1 && negligible(begin)) ++begin;
        while (end - begin > 1 && negligible(end - 1)) --end;
        taps.first[at] = first + begin;
        taps.count[at] = end - begin;
        for (int32_t k = begin; k < end; ++k) out[k - begin] = static_cast<float>(run[static_cast<size_t>(k)] / sum);
    }
    return taps;
}

// Filled on the first call; the language makes other threads wait until the static is complete.
const std::array<float, 256>& DecodeTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int v = 0; v < 256; ++v) {
            const double s = v / 255.0;
            t[static_cast<size_t>(v)] =
                static_cast<float>(s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
        }
        return t;
    }();
    return table;
}

// Clamping comes first so that the conversion stays in a byte's range: 300 becomes 255.5 and is
// cut to 255.
uint8_t RoundedByte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// One source row decoded (R, G, B linear 0..1, A 0..255) and filtered through the horizontal taps.
void FilterRow(const uint8_t* src, int32_t srcWidth, const AxisTaps& taps, std::vector<float>& decoded,
               float* out) {
    // decoded is scratch space of srcWidth * 4 floats, overwritten on each call. The first three
    // bytes share one curve, so B G R A order works as well as R G B A.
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
    const float l = std::clamp(linear, 0.0f, 1.0f);
    // Undoes DecodeTable: byte 10 decodes to about 0.00304, which lies on the straight part and
    // returns as 0.0392 * 255 = 10.
    const float s = l <= 0.0031308f ? 12.92f * l : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
    return RoundedByte(s * 255.0f);
}

bool ReduceInLinearLight(std::span<const uint8_t> src, int32_t srcWidth, int32_t srcHeight, std::span<uint8_t> dst,
                         int32_t dstWidth, int32_t dstHeight, int32_t algorithm) {
    // Sizes are tested before the casts below, where a negative value would turn into a huge one.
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
    // The source row each slot holds; -1 matches no row, so each slot is filled before its first
    // use.
    std::vector<int32_t> held(slots, -1);
    std::vector<float> decoded(srcRow), row(dstRow);
    for (int32_t y = 0; y < dstHeight; ++y) {
        const auto at = static_cast<size_t>(y);
        std::fill(row.begin(), row.end(), 0.0f);
        for (int32_t k = 0; k < down.count[at]; ++k) {
            const int32_t r = down.first[at] + k;
            float* filtered = &ring[static_cast<size_t>(r) % slots * dstRow];
            // A destination row reads consecutive source rows, at most slots of them, so no two
            // share a slot. With 5 slots, rows 1 to 4 and then 3 to 6 filter only 5 and 6 anew, in
            // slots 0 and 1.
            if (held[static_cast<size_t>(r) % slots] != r) {
                FilterRow(&src[static_cast<size_t>(r) * srcRow], srcWidth, across, decoded, filtered);
                held[static_cast<size_t>(r) % slots] = r;
            }
            const float w = down.weights[at * static_cast<size_t>(down.stride) + static_cast<size_t>(k)];
            for (size_t i = 0; i < dstRow; ++i) row[i] += w * filtered[i];
        }
        uint8_t* out = &dst[at * dstRow];
        for (size_t i = 0; i < dstRow; i += 4) {
            // Colour is still linear 0..1 here and alpha 0..255, hence the two encoders.
            for (size_t c = 0; c < 3; ++c) out[i + c] = EncodeSrgb(row[i + c]);
            out[i + 3] = RoundedByte(row[i + 3]);
        }
    }
    return true;
}

bool ReduceImageInLinearLight(TexImage& source, TexImage& level, int32_t width, int32_t height, int32_t algorithm) {
    const int32_t srcWidth = source.Width(), srcHeight = source.Height();
    const uint8_t* from = source.LockRGBA();
    if (!from) return false;
    // Both queries read the library's bound image, so they must come before level.Bind() changes
    // it.
    const ILint format = ilGetInteger(IL_IMAGE_FORMAT);
    const ILint origin = ilGetInteger(IL_IMAGE_ORIGIN);
    const size_t srcBytes = static_cast<size_t>(srcWidth) * static_cast<size_t>(srcHeight) * 4;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    // One short side is enough: an 8 x 2 level takes bilinear on both axes.
    const int32_t filter = width < 4 || height < 4 ? SCALEALGORITHM_BILINEAR : algorithm;
    if (!ReduceInLinearLight({from, srcBytes}, srcWidth, srcHeight, pixels, width, height, filter)) return false;
    level.Bind();
    // The source's format goes along unchanged because the filter kept the channel order; the
    // library copies the pixels, so the vector may end with the call.
    const bool made = ilTexImage(static_cast<ILuint>(width), static_cast<ILuint>(height), 1, 4,
                                 static_cast<ILenum>(format), IL_UNSIGNED_BYTE, pixels.data()) == IL_TRUE;
    // Acts on the bound image, so it has to follow the bind and the making of the new store.
    ilRegisterOrigin(static_cast<ILenum>(origin));
    CheckImageErrors();
    level.alphaFormat = source.alphaFormat;
    return made;
}
