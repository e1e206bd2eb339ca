// bc_corpus: our BC4, BC5 and BC7 encoders on a folder of real textures, one thread.
//
//   bc_corpus [CORPUS_DIR] [--limit-mp N] [--path scalar|sse41|avx2|avx512] [--exhaustive-blocks N]
//
// Takes every image whose sides are powers of two of 256 pixels or more (sorted by path), encodes
// level 0 in each format and setting, decodes with our decoder and prints megapixels per second and
// PSNR per size class and overall: BC4 over red, BC5 over red and green, BC7 over RGB (and over
// RGBA for pictures with graded alpha). BC7 figures count opaque pictures only, the targets' class.
// --exhaustive-blocks N also fits N blocks of each picture's red channel by trying every endpoint
// pair and prints the BC4 high setting's PSNR beside that best one.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/encoder/corpus_pictures.h"
#include "encoder/bc_blocks.h"
#include "encoder/decode_bc.h"
#include "encoder/encode_bc.h"
#include "encoder/dxt_block.h"

namespace {

using bc::BcFormat;
using bc::BcQuality;

struct Totals {
    double seconds = 0, megapixels = 0, squared = 0, samples = 0;
    double Psnr() const { return squared == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * samples / squared); }
};

uint32_t BestBc4(const uint8_t v[16]) {
    uint32_t best = ~0u;
    for (int a0 = 0; a0 < 256; ++a0) {
        for (int a1 = 0; a1 < 256; ++a1) {
            uint8_t palette[8];
            dxt::AlphaPalette(a0, a1, palette);
            uint32_t total = 0;
            for (int i = 0; i < 16 && total < best; ++i) {
                int e = 1 << 30;
                for (int k = 0; k < 8; ++k) e = std::min(e, (v[i] - palette[k]) * (v[i] - palette[k]));
                total += static_cast<uint32_t>(e);
            }
            best = std::min(best, total);
        }
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/work/corpus";
    double limitMp = 0;
    int exhaustiveBlocks = 0;
    dxt::SimdPath path = dxt::BestSimdPath();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--limit-mp" && i + 1 < argc) {
            limitMp = std::atof(argv[++i]);
        } else if (a == "--exhaustive-blocks" && i + 1 < argc) {
            exhaustiveBlocks = std::atoi(argv[++i]);
        } else if (a == "--path" && i + 1 < argc) {
            const std::string p = argv[++i];
            path = p == "scalar" ? dxt::SimdPath::kScalar
                   : p == "sse41" ? dxt::SimdPath::kSse41
                   : p == "avx2"  ? dxt::SimdPath::kAvx2
                                  : dxt::SimdPath::kAvx512;
        } else {
            dir = a;
        }
    }
    if (!dxt::SimdPathAvailable(path)) {
        std::fprintf(stderr, "this processor does not run that path\n");
        return 1;
    }
    struct Run {
        const char* name;
        BcFormat format;
        BcQuality quality;
    };
    const Run runs[] = {{"bc4 high", BcFormat::kBc4, BcQuality::kHigh}, {"bc4 low", BcFormat::kBc4, BcQuality::kLow},
                        {"bc5 high", BcFormat::kBc5, BcQuality::kHigh}, {"bc5 low", BcFormat::kBc5, BcQuality::kLow},
                        {"bc7 high", BcFormat::kBc7, BcQuality::kHigh}, {"bc7 low", BcFormat::kBc7, BcQuality::kLow}};
    std::map<std::string, Totals> totals;  // "run|class"
    Totals bc4Ours, bc4Best;
    int pictures = 0;
    bench::ForEachCorpusPicture(dir, limitMp, [&](bench::CorpusPicture&& p) {
        bool opaque = true;
        for (size_t i = 3; i < p.rgba.size(); i += 4) opaque &= p.rgba[i] == 255;
        const std::string size = std::to_string(std::max(p.width, p.height));
        const std::string sizeClass = size + (size.size() < 4 ? "  " : " ");
        const double mp = p.width * static_cast<double>(p.height) / 1e6;
        for (const Run& r : runs) {
            if (r.format == BcFormat::kBc7 && !opaque) continue;
            std::vector<uint8_t> blocks(bc::BcLevelBytes(p.width, p.height, r.format)), decoded;
            const auto start = std::chrono::steady_clock::now();
            bc::EncodeBcOnPath(path, p.rgba, p.width, p.height, p.width * 4, r.format, r.quality, blocks);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            bc::DecodeBcLevel(blocks, p.width, p.height, r.format, &decoded);
            const int channels = r.format == BcFormat::kBc4 ? 1 : r.format == BcFormat::kBc5 ? 2 : 3;
            double squared = 0;
            for (size_t i = 0; i < decoded.size(); ++i) {
                if (static_cast<int>(i % 4) >= channels) continue;
                const double d = static_cast<double>(decoded[i]) - p.rgba[i];
                squared += d * d;
            }
            for (const std::string& key : {std::string(r.name) + "|" + sizeClass, std::string(r.name) + "|all  "}) {
                Totals& t = totals[key];
                t.seconds += seconds, t.megapixels += mp, t.squared += squared;
                t.samples += static_cast<double>(decoded.size() / 4 * channels);
            }
        }
        const int bw = p.width / 4, bh = p.height / 4;
        for (int n = 0; n < exhaustiveBlocks; ++n) {
            const int block = static_cast<int>((static_cast<int64_t>(n) * 7919 + 13) % (bw * bh));
            uint8_t rgba[64], out[8], decoded[16], values[16];
            for (int i = 0; i < 16; ++i) {
                const int x = (block % bw) * 4 + i % 4, y = (block / bw) * 4 + i / 4;
                std::memcpy(rgba + 4 * i, &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4], 4);
                values[i] = rgba[4 * i];
            }
            bc::EncodeBc4Block(rgba, 0, true, dxt::KernelsFor(path), out);
            bc::DecodeBc4Block(out, decoded);
            for (int i = 0; i < 16; ++i) bc4Ours.squared += (values[i] - decoded[i]) * (values[i] - decoded[i]);
            bc4Best.squared += BestBc4(values);
            bc4Ours.samples += 16, bc4Best.samples += 16;
        }
        ++pictures;
        return true;
    });
    std::printf("%d pictures from %s, one thread, path %d\n", pictures, dir.c_str(), static_cast<int>(path));
    std::printf("%-10s %-6s %9s %9s %8s\n", "run", "size", "MPix", "MPix/s", "PSNR dB");
    for (const auto& [key, t] : totals) {
        const std::string run = key.substr(0, key.find('|')), cls = key.substr(key.find('|') + 1);
        std::printf("%-10s %-6s %9.2f %9.2f %8.3f\n", run.c_str(), cls.c_str(), t.megapixels, t.megapixels / t.seconds,
                    t.Psnr());
    }
    if (exhaustiveBlocks > 0) {
        std::printf("bc4 high on %.0f sampled blocks: %.3f dB, every endpoint pair: %.3f dB\n", bc4Ours.samples / 16,
                    bc4Ours.Psnr(), bc4Best.Psnr());
    }
    return 0;
}
