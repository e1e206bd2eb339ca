#include "platform/simd_path.h"

namespace dxt {

bool SimdPathAvailable(SimdPath path) {
    switch (path) {
        case SimdPath::kScalar:
            return true;
        case SimdPath::kSse41:
            return __builtin_cpu_supports("sse4.1");
        case SimdPath::kAvx2:
            return __builtin_cpu_supports("avx2");
        case SimdPath::kAvx512:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl");
    }
    return false;
}

SimdPath BestSimdPath() {
    static const SimdPath best = SimdPathAvailable(SimdPath::kAvx512) ? SimdPath::kAvx512
                                 : SimdPathAvailable(SimdPath::kAvx2)  ? SimdPath::kAvx2
                                 : SimdPathAvailable(SimdPath::kSse41) ? SimdPath::kSse41
                                                                       : SimdPath::kScalar;
    return best;
}

}  // namespace dxt
