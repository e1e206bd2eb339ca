// PNG pictures of 8-bit RGBA pixels (rows from the top, no padding), rows unfiltered and deflated by
// libdeflate's fastest level, written through a StagedFile like every other output: nothing is in
// place unless the whole file is.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// False when the pixels do not fill width x height or the file cannot be written. *bytes, when
// given, receives the size of the file put in place.
bool WritePngFile(const std::string& path, std::span<const uint8_t> rgba, int32_t width, int32_t height,
                  uint64_t* bytes = nullptr);
