// The SIMD paths the pixel kernels come in, chosen at run time from what the processor runs. Every
// path of a kernel gives the same bytes as its scalar version; tests force each path in turn.
#pragma once

namespace dxt {

enum class SimdPath { kScalar, kSse41, kAvx2, kAvx512 };

bool SimdPathAvailable(SimdPath path);
SimdPath BestSimdPath();  // the widest path this processor runs

}  // namespace dxt
