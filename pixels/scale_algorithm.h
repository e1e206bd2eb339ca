// The numbers of the nine scaling filters, as rules files and every resampler name them.
#pragma once

#include <cstdint>

enum SCALEALGORITHM : int32_t {
    SCALEALGORITHM_NEAREST = 0,
    SCALEALGORITHM_LINEAR = 1,
    SCALEALGORITHM_BILINEAR = 2,
    SCALEALGORITHM_BOX = 3,
    SCALEALGORITHM_TRIANGLE = 4,
    SCALEALGORITHM_BELL = 5,
    SCALEALGORITHM_BSPLINE = 6,
    SCALEALGORITHM_LANCZOS3 = 7,
    SCALEALGORITHM_MITCHELL = 8,
};
