// The report's buffers are the thread's, reused between levels and images (a fresh level-sized one
// costs its pages every time), but one larger than kKeptBufferBytes is let go after use, so that a
// worker holds little more between images than the run's memory budget counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kKeptBufferBytes = size_t{4} << 20;
inline void ReleaseIfLarge(std::vector<uint8_t>& buffer) {
    if (buffer.capacity() > kKeptBufferBytes) std::vector<uint8_t>().swap(buffer);
}
