// An image reader of the tests' own, independent of the program's loaders: stb_image, static in
// each test file that includes it. Lossless formats only where exact pixels matter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace e2e {

struct StbPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // empty when stb cannot read the file
};

inline StbPicture ReadRgba(const std::string& path) {
    StbPicture picture;
    int channels = 0;
    unsigned char* pixels = stbi_load(path.c_str(), &picture.width, &picture.height, &channels, 4);
    if (!pixels) return {};
    picture.rgba.assign(pixels, pixels + size_t(picture.width) * size_t(picture.height) * 4);
    stbi_image_free(pixels);
    return picture;
}

}  // namespace e2e
