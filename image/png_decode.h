// A direct PNG decode for the common files (8-bit RGB, RGBA, grey, grey + alpha, colour-mapped at
// any depth, not interlaced; gamma, chromaticity and profile chunks are ignored, as the library's
// load ignores them), straight to the 8-bit RGB or RGBA store that loading the file through the
// image library and converting it would give: RGB stays RGB, everything else becomes RGBA. The
// stream is inflated by libdeflate, far faster than zlib. Any file it does not take, or takes and
// finds damaged in a way it cannot judge as the library would, is left to the library's decoder;
// its buffers are kept per thread from file to file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct PngHeader {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colour = 0;
    uint32_t paletteSize = 0;
    uint8_t palette[256][4] = {};  // RGBA, alpha from the transparency chunk
};

enum class PngRead { kTaken, kLeft, kDamaged };
enum class PngWrite { kWritten, kLeft, kDamaged };

// Read takes the file (its chunk checksums already checked) and inflates its rows: kLeft leaves
// the file to the library; kDamaged is a file the library's decoder refuses with its libpng error
// (a whole stream of too few rows). After kTaken, Write puts the picture, rows top first, into a
// store of width x height x channels bytes: kDamaged for a row filter past the four (refused the
// same way), kLeft for a colour index past the palette (the library's load refuses it itself);
// the store's bytes are undefined unless kWritten.
class DirectPng {
public:
    PngRead Read(std::span<const uint8_t> bytes);
    PngWrite Write(uint8_t* store);

    uint32_t width() const { return header_.width; }
    uint32_t height() const { return header_.height; }
    int channels() const { return channels_; }  // 3 or 4

private:
    PngHeader header_;
    int channels_ = 0;
    size_t rowBytes_ = 0, bpp_ = 0;
    std::vector<uint8_t>* rows_ = nullptr;  // the inflated rows, each after its filter byte
};

// Undoes one row's filter (0 to 4; false for any other) from in to out, which may be in; prev is the
// row above, already undone (zeros for the first); bpp the bytes of a pixel, at least 1. simd false
// keeps to the byte loops that the pixel loops of 3- and 4-byte pixels must match (for the tests).
bool UnfilterPngRow(uint8_t filter, const uint8_t* in, uint8_t* out, const uint8_t* prev, size_t n, size_t bpp,
                    bool simd = true);
