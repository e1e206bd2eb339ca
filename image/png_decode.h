// A direct PNG decode for the common files (8-bit RGB, RGBA, grey, grey + alpha, colour-mapped at
// any depth, not interlaced, no gamma or colour profile), straight to the 8-bit RGB or RGBA store
// that loading the file through the image library and converting it would give: RGB stays RGB,
// everything else becomes RGBA. The stream is inflated by libdeflate, far faster than zlib. Any
// file it does not take, or takes and finds damaged in any way, is left to the library's decoder.
// Its buffers are kept per thread from file to file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct PngHeader {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colour = 0;
    uint32_t paletteSize = 0;
    uint8_t palette[256][4] = {};  // RGBA, alpha from the transparency chunk
};

// Read takes the file (its chunk checksums already checked) and inflates its rows; false leaves
// it to the library. Then Write puts the picture, rows top first, into a store of
// width x height x channels bytes; false (the store's bytes undefined) leaves it to the library too.
class DirectPng {
public:
    bool Read(std::span<const uint8_t> bytes);
    bool Write(uint8_t* store);

    uint32_t width() const { return header_.width; }
    uint32_t height() const { return header_.height; }
    int channels() const { return channels_; }  // 3 or 4

private:
    PngHeader header_;
    int channels_ = 0;
    size_t rowBytes_ = 0, bpp_ = 0;
    std::vector<uint8_t>* rows_ = nullptr;  // the inflated rows, each after its filter byte
};
