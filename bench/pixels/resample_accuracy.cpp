// resample_accuracy: every mip level of real textures made by ResamplePixels against the same
// filter evaluated in double precision (the filters' weights, sums in double, rounded once).
//
//   resample_accuracy [CORPUS_DIR] [--limit N] [--algorithm NUMBER] [--encode]
//
// Takes every image of 8 pixels or more a side (sorted by path, the first N), as RGBA, makes each
// level a build makes (halving down to 4 pixels, each from the full source) both ways and prints
// per level: the PSNR of the resampler against the double evaluation (over all bytes of all
// images), the share of bytes that differ and the largest difference. --encode also encodes each
// level of ours as the default texture does (DXT1, high quality), decodes it and prints the mean
// RGB PSNR against the double evaluation: what a texture's level keeps of the ideal level.
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"
#include "pixels/resample.h"
#include "pixels/resample_filters.h"
#include "rules/texture_options.h"

namespace {

std::vector<uint8_t> DoubleResample(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh, int32_t algorithm) {
    const FilterWeights across = WeightsOfFilter(algorithm, sw, dw), down = WeightsOfFilter(algorithm, sh, dh);
    std::vector<double> rows(static_cast<size_t>(sh) * dw * 4, 0.0);
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < dw; ++x) {
            const double* w = across.Of(static_cast<size_t>(x));
            for (int k = 0; k < across.count[static_cast<size_t>(x)]; ++k) {
                const uint8_t* p = &src[(static_cast<size_t>(y) * sw + across.first[static_cast<size_t>(x)] + k) * 4];
                for (int c = 0; c < 4; ++c) rows[(static_cast<size_t>(y) * dw + x) * 4 + c] += w[k] * p[c];
            }
        }
    }
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh * 4);
    for (int y = 0; y < dh; ++y) {
        const double* w = down.Of(static_cast<size_t>(y));
        for (size_t e = 0; e < static_cast<size_t>(dw) * 4; ++e) {
            double v = 0.0;
            for (int k = 0; k < down.count[static_cast<size_t>(y)]; ++k) {
                v += w[k] * rows[static_cast<size_t>(down.first[static_cast<size_t>(y)] + k) * dw * 4 + e];
            }
            out[static_cast<size_t>(y) * dw * 4 + e] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
        }
    }
    return out;
}

struct LevelTally {
    double squared = 0.0;
    size_t bytes = 0, differing = 0;
    int largest = 0;
    double texturePsnrSum = 0.0;  // per image, capped at 99 dB
    size_t textures = 0;
};

int Keep(const void* data, size_t byteCount, const LevelInfo* level, void* user) {
    if (level) {
        auto* blocks = static_cast<std::vector<uint8_t>*>(user);
        blocks->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + byteCount);
    }
    return 0;
}

// RGB PSNR of level, encoded as DXT1 and decoded, against exact.
double TexturePsnr(const std::vector<uint8_t>& level, const std::vector<uint8_t>& exact, int w, int h) {
    EncoderSettings settings;
    std::vector<uint8_t> blocks, decoded;
    EncodeDxt(level.data(), w, h, w * 4, kLayoutRGBA, settings, &Keep, &blocks);
    DecodeDxtLevel(blocks.data(), blocks.size(), w, h, kFormatDxt1, &decoded);
    double squared = 0.0;
    for (size_t i = 0; i < exact.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = static_cast<double>(exact[i]) - decoded[i];
        squared += d * d;
    }
    if (squared == 0.0) return 99.0;
    return std::min(99.0, 10.0 * std::log10(255.0 * 255.0 * (3.0 * w * h) / squared));
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/work/corpus";
    size_t limit = 200;
    int32_t algorithm = SCALEALGORITHM_LANCZOS3;
    bool encode = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--limit") && i + 1 < argc) {
            limit = std::strtoul(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--algorithm") && i + 1 < argc) {
            algorithm = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 10));
        } else if (!std::strcmp(argv[i], "--encode")) {
            encode = true;
        } else {
            dir = argv[i];
        }
    }
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<LevelTally> levels;
    size_t images = 0;
    for (const std::string& path : paths) {
        if (images == limit) break;
        int w = 0, h = 0, n = 0;
        stbi_uc* data = stbi_load(path.c_str(), &w, &h, &n, 4);
        if (!data) continue;
        if (w < 8 || h < 8) {
            stbi_image_free(data);
            continue;
        }
        const std::vector<uint8_t> src(data, data + static_cast<size_t>(w) * h * 4);
        stbi_image_free(data);
        ++images;
        for (int level = 1; (w >> level) >= 4 && (h >> level) >= 4; ++level) {
            const int dw = w >> level, dh = h >> level;
            std::vector<uint8_t> ours(static_cast<size_t>(dw) * dh * 4);
            ResamplePixels(src, w, h, ours, dw, dh, 4, algorithm);
            const std::vector<uint8_t> exact = DoubleResample(src, w, h, dw, dh, algorithm);
            if (levels.size() < static_cast<size_t>(level)) levels.resize(static_cast<size_t>(level));
            LevelTally& t = levels[static_cast<size_t>(level - 1)];
            for (size_t i = 0; i < ours.size(); ++i) {
                const int d = std::abs(ours[i] - exact[i]);
                t.squared += d * d;
                t.differing += d != 0;
                t.largest = std::max(t.largest, d);
            }
            t.bytes += ours.size();
            if (encode) {
                t.texturePsnrSum += TexturePsnr(ours, exact, dw, dh);
                ++t.textures;
            }
        }
    }
    std::printf("%zu images from %s, algorithm %d\nlevel  PSNR vs double   bytes differing   largest   texture PSNR\n", images,
                dir.c_str(), algorithm);
    LevelTally all;
    for (size_t l = 0; l < levels.size(); ++l) {
        const LevelTally& t = levels[l];
        all.squared += t.squared, all.bytes += t.bytes, all.differing += t.differing;
        all.largest = std::max(all.largest, t.largest);
        all.texturePsnrSum += t.texturePsnrSum, all.textures += t.textures;
        std::printf("%5zu  %10.2f dB   %14.4f %%   %7d   %9.4f dB\n", l + 1,
                    10.0 * std::log10(255.0 * 255.0 * t.bytes / std::max(t.squared, 1e-9)), 100.0 * t.differing / t.bytes,
                    t.largest, t.textures ? t.texturePsnrSum / t.textures : 0.0);
    }
    std::printf("  all  %10.2f dB   %14.4f %%   %7d   %9.4f dB\n",
                10.0 * std::log10(255.0 * 255.0 * all.bytes / std::max(all.squared, 1e-9)), 100.0 * all.differing / all.bytes,
                all.largest, all.textures ? all.texturePsnrSum / all.textures : 0.0);
    return 0;
}
