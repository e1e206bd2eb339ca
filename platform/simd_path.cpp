/*
 * Finds out which instruction sets the processor runs and picks the widest matching path, no wider
 * than a cap read once from the environment.
 */
#include "platform/simd_path.h"

#include <cstdlib>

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
            // All three parts are required; a processor with only the first falls to a narrower
            // path.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl");
    }
    return false;
}

std::optional<SimdPath> SimdPathNamed(std::string_view name) {
    if (name == "scalar") return SimdPath::kScalar;
    if (name == "sse41") return SimdPath::kSse41;
    if (name == "avx2") return SimdPath::kAvx2;
    if (name == "avx512") return SimdPath::kAvx512;
    return std::nullopt;
}

SimdPath CappedSimdPath(const char* cap) {
    std::optional<SimdPath> limit = cap ? SimdPathNamed(cap) : std::nullopt;
    // The enum runs from narrow to wide, so with no cap on a processor with AVX2 but no AVX-512, 3
    // is refused and 2 is taken; 0, scalar, ends the search at the latest.
    int path = static_cast<int>(limit.value_or(SimdPath::kAvx512));
    while (path > 0 && !SimdPathAvailable(static_cast<SimdPath>(path))) --path;
    return static_cast<SimdPath>(path);
}

SimdPath BestSimdPath() {
    static const SimdPath best = CappedSimdPath(std::getenv("TEXKILN_SIMD_PATH"));
    return best;
}

}  // namespace dxt
