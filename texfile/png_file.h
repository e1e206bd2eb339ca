// PNG pictures of 8-bit RGB or RGBA pixels (rows from the top, no padding), rows unfiltered, encoded by
// libpng, written through a StagedFile like every other output: nothing is in place unless the
// whole file is.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Fast: zlib's fastest level with its run-length strategy. Stored: no compression, only the
// checksums, at about three times the bytes of Fast; on the corpus even the fastest level cost a
// run with a report a tenth of its time, so report pictures are stored. FastFiltered: Fast with
// each row less the row above (PNG's Up filter), a third fewer bytes than Fast on the corpus's
// full-size report pictures at about its time.
enum class PngDeflate { Stored, Fast, FastFiltered };

// channels: 4 (RGBA) or 3 (RGB, a quarter fewer bytes for an opaque picture). clearRgb, when given
// with 3 channels, is the one colour readers show transparent (the file's tRNS chunk). False when
// the pixels do not fill width x height or the file cannot be written. *bytes, when given,
// receives the size of the file put in place.
bool WritePngFile(const std::string& path, std::span<const uint8_t> pixels, int32_t width, int32_t height,
                  int channels, PngDeflate deflate, uint64_t* bytes = nullptr, const uint8_t* clearRgb = nullptr);
