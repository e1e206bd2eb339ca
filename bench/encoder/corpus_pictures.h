// The pictures the encoder benchmarks time: each image of a texture tree whose sides are powers of
// two of 256 pixels or more, decoded by stb_image to 8-bit RGBA, in path order.
#pragma once

#include <stb/stb_image.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/corpus_paths.h"

namespace bench {

struct CorpusPicture {
    std::string path;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

inline bool PowerOfTwoAtLeast256(int v) { return v >= 256 && (v & (v - 1)) == 0; }

// Hands each picture to take, which keeps it or not (its bool); stops once the kept ones hold
// limitMp megapixels (0: no limit).
template <typename Take>
void ForEachCorpusPicture(const std::string& tree, double limitMp, Take take) {
    double megapixels = 0;
    for (const std::string& path : CorpusImagePaths(tree)) {
        int w = 0, h = 0, channels = 0;
        if (!stbi_info(path.c_str(), &w, &h, &channels) || !PowerOfTwoAtLeast256(w) || !PowerOfTwoAtLeast256(h)) {
            continue;
        }
        uint8_t* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
        if (!data) continue;
        CorpusPicture picture{path, w, h, std::vector<uint8_t>(data, data + static_cast<size_t>(w) * h * 4)};
        stbi_image_free(data);
        if (!take(std::move(picture))) continue;
        megapixels += w * static_cast<double>(h) / 1e6;
        if (limitMp > 0 && megapixels >= limitMp) break;
    }
}

}  // namespace bench
