// corpus_compare: our encoder against libsquish on a folder of real textures, one thread.
//
//   corpus_compare [CORPUS_DIR] [--limit-mp N] [--path scalar|sse41|avx2|avx512] [--ours-only] [--dxt1|--dxt5]
//                  [--repeat N] [--encoder INDEX] [--noise] [--three-colour]
//
// --noise encodes sixteen 512 x 512 pictures of uniform random bytes in place of the corpus: the
// worst case for the colour fit, every block with sixteen distinct colours.
// --repeat times each picture N times and keeps the fastest, to see through a busy machine;
// --three-colour lets DXT1 blocks take the three-colour mode (with transparent pixels from the
// alpha, which then counts as binary); --encoder runs only the encoder of that row (0 ours high, 1 ours lower, 2-4 squish).
//
// Takes every image whose sides are powers of two of 256 pixels or more (sorted by path), encodes
// level 0 as DXT1 (RGB) and DXT5 (RGBA) with each encoder, decodes with our decoder and prints
// megapixels per second, mean PSNR (RGB; alpha over images that have graded alpha) and a digest of
// the blocks (equal digests: equal bytes), with the ratios that the encoder's targets are stated in.
#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/encoder/corpus_pictures.h"
#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"
#include "encoder/encode_dxt_paths.h"
#include "tests/support/reference/reference_encoder.h"

namespace {

// Holds the pixels in both layouts, so converting to RGB never falls inside the encoder timing.
struct Picture {
    std::string path;
    int32_t width = 0, height = 0;
    // Set when some alpha is neither 0 nor 255; a plain cut-out mask does not count.
    bool gradedAlpha = false;
    std::vector<uint8_t> rgba, rgb;
};

std::vector<Picture> LoadCorpus(const std::string& dir, double limitMp) {
    std::vector<Picture> pictures;
    bench::ForEachCorpusPicture(dir, limitMp, [&](bench::CorpusPicture&& c) {
        Picture p;
        p.path = std::move(c.path), p.width = c.width, p.height = c.height, p.rgba = std::move(c.rgba);
        const size_t n = static_cast<size_t>(p.width) * p.height;
        p.rgb.resize(n * 3);
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(&p.rgb[3 * i], &p.rgba[4 * i], 3);
            if (p.rgba[4 * i + 3] != 255 && p.rgba[4 * i + 3] != 0) p.gradedAlpha = true;
        }
        pictures.push_back(std::move(p));
        return true;
    });
    return pictures;
}

std::vector<Picture> NoisePictures() {
    std::vector<Picture> pictures;
    // The fixed seed gives the same noise on every run, so results can be compared between builds.
    std::mt19937 random(1);
    for (int n = 0; n < 16; ++n) {
        Picture p;
        p.path = "noise " + std::to_string(n);
        p.width = p.height = 512;
        p.rgba.resize(size_t{512} * 512 * 4);
        for (uint8_t& v : p.rgba) v = static_cast<uint8_t>(random() >> 24);
        p.rgb.resize(size_t{512} * 512 * 3);
        for (size_t i = 0; i < size_t{512} * 512; ++i) std::memcpy(&p.rgb[3 * i], &p.rgba[4 * i], 3);
        p.gradedAlpha = true;
        pictures.push_back(std::move(p));
    }
    return pictures;
}

using EncodeFn = int (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, const EncoderSettings&,
                         EncoderWriteCallback, void*, const EncoderRect*);

// EncodeFn has no parameter for the SIMD path, so EncodeOnChosenPath takes it from here. main
// settles it before the first encode.
dxt::SimdPath gPath = dxt::SimdPath::kScalar;
int EncodeOnChosenPath(const uint8_t* pixels, int32_t w, int32_t h, int32_t pitch, int32_t layout,
                       const EncoderSettings& s, EncoderWriteCallback write, void* user, const EncoderRect* rect) {
    return EncodeDxtOnPath(gPath, pixels, w, h, pitch, layout, s, write, user, rect);
}

struct Encoder {
    const char* name;
    EncodeFn encode;
    int32_t quality;
};

// Write callback for the encoders; user is the vector that receives the blocks. Calls without a
// level are ignored, so only level data is kept, and each level replaces what the vector held
// before.
int Keep(const void* data, size_t bytes, const LevelInfo* level, void* user) {
    if (level) {
        auto* out = static_cast<std::vector<uint8_t>*>(user);
        out->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    }
    return 0;
}

double Psnr(double sumSquared, double count) {
    if (sumSquared == 0) return 99.0;  // exact images count as 99 dB, for every encoder alike
    // A mean squared error of 1 gives 10 * log10(65025), about 48.13 dB. The cap keeps nearly
    // exact pictures from scoring above exact ones.
    return std::fmin(99.0, 10.0 * std::log10(255.0 * 255.0 * count / sumSquared));
}

struct Result {
    double seconds = 0, megapixels = 0, rgbPsnrSum = 0, alphaPsnrSum = 0;
    int pictures = 0, alphaPictures = 0;
    uint64_t digest = 14695981039346656037u;  // FNV-1a of every block written, to compare builds and paths
    double MpPerSecond() const { return megapixels / seconds; }
    double Rgb() const { return rgbPsnrSum / pictures; }
    // Yields 0 when no picture was scored for alpha, as in every DXT1 run.
    double Alpha() const { return alphaPictures ? alphaPsnrSum / alphaPictures : 0; }
};

int gRepeat = 1;
bool gThreeColour = false;

Result Run(const Encoder& e, int32_t format, const std::vector<Picture>& pictures) {
    Result r;
    EncoderSettings s;
    s.format = format;
    s.quality = e.quality;
    s.fourColourOnly = !gThreeColour;
    std::vector<uint8_t> blocks, decoded;
    for (const Picture& p : pictures) {
        const bool rgbOnly = format == kFormatDxt1 && !gThreeColour;
        const uint8_t* pixels = rgbOnly ? p.rgb.data() : p.rgba.data();
        const int bpp = rgbOnly ? 3 : 4;
        double fastest = 0;
        for (int round = 0; round < gRepeat; ++round) {
            const auto start = std::chrono::steady_clock::now();
            e.encode(pixels, p.width, p.height, p.width * bpp, rgbOnly ? kLayoutRGB : kLayoutRGBA, s, &Keep, &blocks,
                     nullptr);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (round == 0 || seconds < fastest) fastest = seconds;
        }
        r.seconds += fastest;
        r.megapixels += p.width * static_cast<double>(p.height) / 1e6;
        for (uint8_t byte : blocks) r.digest = (r.digest ^ byte) * 1099511628211u;
        DecodeDxtLevel(blocks.data(), blocks.size(), p.width, p.height, format, &decoded);
        double rgbError = 0, alphaError = 0;
        const size_t n = static_cast<size_t>(p.width) * p.height;
        for (size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) {
                const double d = static_cast<double>(p.rgba[4 * i + c]) - decoded[4 * i + c];
                rgbError += d * d;
            }
            const double d = static_cast<double>(p.rgba[4 * i + 3]) - decoded[4 * i + 3];
            alphaError += d * d;
        }
        r.rgbPsnrSum += Psnr(rgbError, 3.0 * n);
        ++r.pictures;
        if (!rgbOnly && p.gradedAlpha) {
            r.alphaPsnrSum += Psnr(alphaError, static_cast<double>(n));
            ++r.alphaPictures;
        }
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/work/corpus";
    double limitMp = 0;
    bool oursOnly = false, noise = false;
    int only = -1;
    std::vector<int32_t> formats = {kFormatDxt1, kFormatDxt5};
    gPath = dxt::BestSimdPath();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--limit-mp" && i + 1 < argc) {
            limitMp = std::atof(argv[++i]);
        } else if (arg == "--dxt1" || arg == "--dxt5") {
            formats = {arg == "--dxt1" ? kFormatDxt1 : kFormatDxt5};
        } else if (arg == "--encoder" && i + 1 < argc) {
            only = std::atoi(argv[++i]);
        } else if (arg == "--repeat" && i + 1 < argc) {
            gRepeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--three-colour") {
            gThreeColour = true;
        } else if (arg == "--noise") {
            noise = true;
        } else if (arg == "--ours-only") {
            oursOnly = true;
        } else if (arg == "--path" && i + 1 < argc) {
            const std::string path = argv[++i];
            gPath = path == "scalar"  ? dxt::SimdPath::kScalar
                    : path == "sse41" ? dxt::SimdPath::kSse41
                    : path == "avx2"  ? dxt::SimdPath::kAvx2
                                      : dxt::SimdPath::kAvx512;
            if (!dxt::SimdPathAvailable(gPath)) {
                std::fprintf(stderr, "SIMD path %s does not run here\n", path.c_str());
                return 1;
            }
        } else {
            dir = arg;
        }
    }
    const std::vector<Picture> pictures = noise ? NoisePictures() : LoadCorpus(dir, limitMp);
    double megapixels = 0;
    int graded = 0;
    for (const Picture& p : pictures) megapixels += p.width * static_cast<double>(p.height) / 1e6, graded += p.gradedAlpha;
    std::printf("corpus %s: %zu pictures, %.1f megapixels, %d with graded alpha; SIMD path %d\n", dir.c_str(),
                pictures.size(), megapixels, graded, static_cast<int>(gPath));
    if (pictures.empty()) return 1;
    if (megapixels < 40 && !noise) std::printf("warning: fewer than 40 megapixels\n");

    const Encoder encoders[] = {
        {"ours high", &EncodeOnChosenPath, kQualityHigh},
        {"ours lower", &EncodeOnChosenPath, kQualityLower},
        {"squish iterative cluster", &EncodeDxtReference, kQualityHigh},
        {"squish cluster", &EncodeDxtReference, kQualityLower},
        {"squish range", &EncodeDxtRangeFit, kQualityLower},
    };
    for (int32_t format : formats) {
        std::printf("\n%s\n%-26s %10s %10s %10s %18s\n", format == kFormatDxt1 ? "DXT1 (RGB)" : "DXT5 (RGBA)", "encoder",
                    "MP/s", "RGB dB", "alpha dB", "digest");
        Result results[5];
        const int count = oursOnly ? 2 : 5;
        for (int i = 0; i < count; ++i) {
            if (only >= 0 && i != only) continue;
            results[i] = Run(encoders[i], format, pictures);
            std::printf("%-26s %10.2f %10.3f %10.3f %18llx\n", encoders[i].name, results[i].MpPerSecond(), results[i].Rgb(),
                        results[i].Alpha(), static_cast<unsigned long long>(results[i].digest));
            std::fflush(stdout);
        }
        if (oursOnly || only >= 0) continue;
        std::printf("high vs squish cluster: %.1fx speed; high vs iterative cluster: %+.3f dB RGB, %+.3f dB alpha\n",
                    results[0].MpPerSecond() / results[3].MpPerSecond(), results[0].Rgb() - results[2].Rgb(),
                    results[0].Alpha() - results[2].Alpha());
        std::printf("lower: %.1f MP/s; vs squish range: %+.3f dB RGB; vs squish cluster alpha: %+.3f dB\n",
                    results[1].MpPerSecond(), results[1].Rgb() - results[4].Rgb(), results[1].Alpha() - results[3].Alpha());
    }
    return 0;
}
