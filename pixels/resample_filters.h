// The nine SCALEALGORITHM filters as weights of one axis, in double, for every resampler of the
// project: separable, a reduction stretches the kernel by the reduction factor (every source pixel
// contributes), an enlargement samples it at its own width, weights are normalised per destination
// pixel and the edge pixels repeat past the border (their weights folded into the end pixels).
// NEAREST takes the one source pixel under each destination pixel's centre; numbers outside
// SCALEALGORITHM_NEAREST..SCALEALGORITHM_MITCHELL filter with Lanczos3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Destination pixel i reads count[i] consecutive source pixels from first[i], all inside the
// axis, with the weights at Of(i) (zeros past count[i] up to stride); they add up to 1.
struct FilterWeights {
    std::vector<int32_t> first, count;
    std::vector<double> weights;
    int32_t stride = 1;  // the largest count

    const double* Of(size_t i) const { return &weights[i * static_cast<size_t>(stride)]; }
};

// srcSize and dstSize at least 1.
FilterWeights WeightsOfFilter(int32_t algorithm, int32_t srcSize, int32_t dstSize);
