// PNG pictures of 8-bit RGBA pixels (rows from the top, no padding), rows unfiltered, through
// libdeflate, written through a StagedFile like every other output: nothing is in place unless the
// whole file is.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Fast: libdeflate's fastest level, which on the corpus's report pictures took two thirds of the
// time of zlib's run-length strategy after the Sub filter and came out smaller. Stored: no
// compression, only the two checksums (both vectorised in libdeflate), at about three times the
// bytes of Fast; the fastest level still cost a run with a report a tenth of its time.
enum class PngDeflate { Stored, Fast };

// False when the pixels do not fill width x height or the file cannot be written. *bytes, when
// given, receives the size of the file put in place.
bool WritePngFile(const std::string& path, std::span<const uint8_t> rgba, int32_t width, int32_t height,
                  PngDeflate deflate, uint64_t* bytes = nullptr);
