// The SIMD paths the pixel kernels come in, chosen at run time from what the processor runs. Every
// path of a kernel gives the same bytes as its scalar version; tests force each path in turn.
// TEXKILN_SIMD_PATH (scalar, sse41, avx2, avx512), read once, caps BestSimdPath for the whole
// process and its workers, so that a narrower machine can be measured on a wider one.
#pragma once

#include <optional>
#include <string_view>

namespace dxt {

enum class SimdPath { kScalar, kSse41, kAvx2, kAvx512 };

bool SimdPathAvailable(SimdPath path);
SimdPath BestSimdPath();  // the widest path this processor runs, capped by TEXKILN_SIMD_PATH

std::optional<SimdPath> SimdPathNamed(std::string_view name);  // the names TEXKILN_SIMD_PATH takes
// The path BestSimdPath takes for a cap: the widest available one no wider than it. An unknown or
// empty cap is no cap.
SimdPath CappedSimdPath(const char* cap);

}  // namespace dxt
