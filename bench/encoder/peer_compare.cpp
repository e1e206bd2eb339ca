// peer_compare: our DXT1 colour fit beside public encoders on real textures, one thread.
//
//   peer_compare [CORPUS_DIR] [--limit-mp N] [--repeat N] [--all] [--only TEXT]...
//                [--peer NAME=/path/libpeer.so:LEVEL[,LEVEL...]]...
//
// Takes every image whose sides are powers of two of 256 pixels or more (sorted by path) and whose
// alpha is 255 throughout (--all: every such image, its RGB only, as corpus_compare's DXT1 rows
// do), encodes level 0 as DXT1 four-colour blocks with each encoder, decodes with our decoder and
// prints megapixels per second and mean RGB PSNR, with the ratio of ours to each. Built in: ours
// (high quality and lower setting), libsquish (iterative cluster, cluster and range fit) and
// stb_dxt high quality. --repeat keeps each picture's fastest of N encodes; --only runs, beside
// ours, only the rows (built in or peers) whose "encoder setting" holds TEXT. Pin it to one core
// (taskset -c N) on a busy machine.
//
// Peers are loaded at run time, so none of their code is part of this project. A peer is a shared
// library built outside the repository that exports, with C linkage,
//
//   void peer_encode_bc1(const uint8_t rgba[64], uint8_t block[8], int level);  // required
//   void peer_init(void);                                                        // optional
//
// peer_encode_bc1 encodes one 4x4 block, given as 16 pixels of R, G, B, A (rows from the top,
// alpha 255), into one 8-byte DXT1 block in four-colour form (no three-colour mode, no transparent
// black), at the peer's own quality LEVEL; it is called for every block in turn, on one thread.
// peer_init, if present, runs once per library before the first block. A shim is a few lines of
// C++ around the peer's own block call, compiled with the peer's sources as position-independent
// code into a .so (g++ -O2 -march=native -fPIC -shared). rgbcx (richgel999/bc7enc_rdo): init once,
// then encode_bc1 with neither three-colour blocks nor transparent black. icbc (castano/icbc, one
// header; ICBC_SIMD picks its vector width): init once, then compress_bc1 on the pixels as floats
// over 255, every pixel and channel weighted 1, three-colour mode off.
//
// The time of a per-block row counts the gathering of each block from the picture, as the
// whole-picture encoders count theirs. A "3-col" figure above zero says how many blocks decode
// differently in three-colour form, that is, broke the four-colour rule.
#include <dlfcn.h>
#include <stb/stb_dxt.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/encoder/corpus_pictures.h"
#include "bench/encoder/peer_library.h"
#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"
#include "platform/simd_path.h"
#include "tests/support/reference/reference_encoder.h"

namespace {

struct Picture {
    std::string path;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba, rgb;
};

std::vector<Picture> LoadCorpus(const std::string& dir, double limitMp, bool withAlpha, int* skippedAlpha) {
    std::vector<Picture> pictures;
    bench::ForEachCorpusPicture(dir, limitMp, [&](bench::CorpusPicture&& c) {
        const size_t n = static_cast<size_t>(c.width) * c.height;
        bool opaque = true;
        for (size_t i = 0; i < n && opaque; ++i) opaque = c.rgba[4 * i + 3] == 255;
        if (!opaque && !withAlpha) {
            ++*skippedAlpha;
            return false;
        }
        Picture p;
        p.path = std::move(c.path), p.width = c.width, p.height = c.height, p.rgba = std::move(c.rgba);
        p.rgb.resize(n * 3);
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(&p.rgb[3 * i], &p.rgba[4 * i], 3);
            p.rgba[4 * i + 3] = 255;  // the peers see the RGB that ours encodes
        }
        pictures.push_back(std::move(p));
        return true;
    });
    return pictures;
}

int Keep(const void* data, size_t bytes, const LevelInfo* level, void* user) {
    if (level) {
        auto* out = static_cast<std::vector<uint8_t>*>(user);
        out->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    }
    return 0;
}

// Encodes one whole picture into its level-0 DXT1 blocks.
using PictureEncoder = std::function<void(const Picture&, std::vector<uint8_t>*)>;

using EncodeFn = int (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, const EncoderSettings&,
                         EncoderWriteCallback, void*, const EncoderRect*);

PictureEncoder WholePicture(EncodeFn encode, int32_t quality) {
    return [encode, quality](const Picture& p, std::vector<uint8_t>* blocks) {
        EncoderSettings s;
        s.format = kFormatDxt1;
        s.quality = quality;
        encode(p.rgb.data(), p.width, p.height, p.width * 3, kLayoutRGB, s, &Keep, blocks, nullptr);
    };
}

// A block encoder with peer_encode_bc1's signature.
using BlockFn = void (*)(const uint8_t rgba[64], uint8_t block[8], int level);

// Hands each 4x4 block (edge pixels repeated) to a block encoder, in the order a DDS level holds them.
PictureEncoder BlockByBlock(BlockFn encodeBlock, int level) {
    return [encodeBlock, level](const Picture& p, std::vector<uint8_t>* blocks) {
        const int32_t across = (p.width + 3) / 4, down = (p.height + 3) / 4;
        blocks->resize(static_cast<size_t>(across) * down * 8);
        uint8_t* out = blocks->data();
        uint8_t pixels[64];
        for (int32_t by = 0; by < down; ++by) {
            for (int32_t bx = 0; bx < across; ++bx, out += 8) {
                for (int32_t y = 0; y < 4; ++y) {
                    const int32_t sy = std::min(by * 4 + y, p.height - 1);
                    const uint8_t* row = &p.rgba[static_cast<size_t>(sy) * p.width * 4];
                    if (bx * 4 + 3 < p.width) {
                        std::memcpy(&pixels[16 * y], row + static_cast<size_t>(bx) * 16, 16);
                    } else {
                        for (int32_t x = 0; x < 4; ++x) {
                            std::memcpy(&pixels[16 * y + 4 * x], row + 4 * std::min(bx * 4 + x, p.width - 1), 4);
                        }
                    }
                }
                encodeBlock(pixels, out, level);
            }
        }
    };
}

// Blocks whose colours change when read in three-colour form (first endpoint not above the second).
int ThreeColourBlocks(const std::vector<uint8_t>& blocks) {
    int count = 0;
    for (size_t at = 0; at + 8 <= blocks.size(); at += 8) {
        const uint8_t* b = &blocks[at];
        if (b[0] + 256 * b[1] > b[2] + 256 * b[3]) continue;
        uint8_t dxt5[16] = {255, 255};  // opaque alpha half, then the colour half read in four-colour form
        std::memcpy(dxt5 + 8, b, 8);
        uint8_t asRead[64], fourColour[64];
        DecodeDxtBlock(b, kFormatDxt1, asRead);
        DecodeDxtBlock(dxt5, kFormatDxt5, fourColour);
        for (int i = 0; i < 16; ++i) {
            if (std::memcmp(&asRead[4 * i], &fourColour[4 * i], 3) != 0) {
                ++count;
                break;
            }
        }
    }
    return count;
}

double Psnr(double sumSquared, double count) {
    if (sumSquared == 0) return 99.0;  // exact images count as 99 dB, for every encoder alike
    return std::fmin(99.0, 10.0 * std::log10(255.0 * 255.0 * count / sumSquared));
}

struct Row {
    std::string name, setting;
    PictureEncoder encode;
    bool ours = false;
    double seconds = 0, megapixels = 0, psnrSum = 0;
    int pictures = 0, threeColour = 0;
    double MpPerSecond() const { return megapixels / seconds; }
    double Psnr() const { return psnrSum / pictures; }
};

void Run(Row& row, const std::vector<Picture>& pictures, int repeat) {
    std::vector<uint8_t> blocks, decoded;
    for (const Picture& p : pictures) {
        double fastest = 0;
        for (int round = 0; round < repeat; ++round) {
            const auto start = std::chrono::steady_clock::now();
            row.encode(p, &blocks);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (round == 0 || seconds < fastest) fastest = seconds;
        }
        row.seconds += fastest;
        row.megapixels += p.width * static_cast<double>(p.height) / 1e6;
        row.threeColour += ThreeColourBlocks(blocks);
        DecodeDxtLevel(blocks.data(), blocks.size(), p.width, p.height, kFormatDxt1, &decoded);
        double error = 0;
        const size_t n = static_cast<size_t>(p.width) * p.height;
        for (size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) {
                const double d = static_cast<double>(p.rgba[4 * i + c]) - decoded[4 * i + c];
                error += d * d;
            }
        }
        row.psnrSum += Psnr(error, 3.0 * n);
        ++row.pictures;
    }
}


// "NAME=/path/lib.so:LEVEL[,LEVEL...]" into rows; false with a message on stderr if it cannot be used.
bool AddPeer(const std::string& spec, std::map<std::string, void*>* libraries, std::vector<Row>* rows) {
    const size_t equals = spec.find('='), colon = spec.rfind(':');
    if (equals == std::string::npos || equals == 0 || colon == std::string::npos || colon < equals + 2 ||
        colon + 1 == spec.size()) {
        std::fprintf(stderr, "peer_compare: --peer %s: expected NAME=/path/lib.so:LEVEL[,LEVEL...]\n", spec.c_str());
        return false;
    }
    const std::string name = spec.substr(0, equals), path = spec.substr(equals + 1, colon - equals - 1);
    std::vector<int> levels;
    if (!bench::PeerLevels("peer_compare", spec, colon + 1, &levels)) return false;
    void* library = bench::PeerLibrary("peer_compare", spec, path, libraries);
    if (!library) return false;
    auto encode = reinterpret_cast<BlockFn>(dlsym(library, "peer_encode_bc1"));
    if (!encode) {
        std::fprintf(stderr, "peer_compare: --peer %s: %s exports no peer_encode_bc1\n", spec.c_str(), path.c_str());
        return false;
    }
    for (int level : levels) {
        Row row;
        row.name = name, row.setting = "level " + std::to_string(level);
        row.encode = BlockByBlock(encode, level);
        rows->push_back(std::move(row));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/work/corpus";
    double limitMp = 0;
    int repeat = 1;
    bool withAlpha = false;
    std::vector<std::string> only, peers;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--limit-mp" && i + 1 < argc) {
            limitMp = std::atof(argv[++i]);
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--all") {
            withAlpha = true;
        } else if (arg == "--only" && i + 1 < argc) {
            only.push_back(argv[++i]);
        } else if (arg == "--peer" && i + 1 < argc) {
            peers.push_back(argv[++i]);
        } else if (arg.rfind("--", 0) == 0) {
            std::fprintf(stderr, "peer_compare: unknown option %s (see the file's head)\n", arg.c_str());
            return 2;
        } else {
            dir = arg;
        }
    }

    std::vector<Row> rows;
    auto add = [&rows](const char* name, const char* setting, PictureEncoder encode, bool ours) {
        Row row;
        row.name = name, row.setting = setting, row.encode = std::move(encode), row.ours = ours;
        rows.push_back(std::move(row));
    };
    add("ours", "high", WholePicture(&EncodeDxt, kQualityHigh), true);
    add("ours", "lower", WholePicture(&EncodeDxt, kQualityLower), true);
    add("libsquish", "iterative cluster", WholePicture(&EncodeDxtReference, kQualityHigh), false);
    add("libsquish", "cluster", WholePicture(&EncodeDxtReference, kQualityLower), false);
    add("libsquish", "range", WholePicture(&EncodeDxtRangeFit, kQualityLower), false);
    add("stb_dxt", "high quality",
        BlockByBlock(
            [](const uint8_t rgba[64], uint8_t block[8], int mode) { stb_compress_dxt_block(block, rgba, 0, mode); },
            STB_DXT_HIGHQUAL),
        false);
    std::map<std::string, void*> libraries;
    for (const std::string& spec : peers) AddPeer(spec, &libraries, &rows);
    if (!only.empty()) {
        std::erase_if(rows, [&only](const Row& row) {
            return !row.ours && std::none_of(only.begin(), only.end(), [&row](const std::string& text) {
                return (row.name + " " + row.setting).find(text) != std::string::npos;
            });
        });
    }

    int skippedAlpha = 0;
    const char* const kPathNames[] = {"scalar", "SSE4.1", "AVX2", "AVX-512"};
    const std::vector<Picture> pictures = LoadCorpus(dir, limitMp, withAlpha, &skippedAlpha);
    double megapixels = 0;
    for (const Picture& p : pictures) megapixels += p.width * static_cast<double>(p.height) / 1e6;
    std::printf("corpus %s: %zu %s pictures, %.1f megapixels (%d with alpha left out); DXT1 four-colour, level 0, "
                "one thread, best of %d; our SIMD path %s\n",
                dir.c_str(), pictures.size(), withAlpha ? "power-of-two" : "opaque power-of-two", megapixels,
                skippedAlpha, repeat, kPathNames[static_cast<int>(dxt::BestSimdPath())]);
    std::fflush(stdout);
    if (pictures.empty()) return 1;

    for (Row& row : rows) {
        Run(row, pictures, repeat);
        std::fprintf(stderr, "%s %s: %.2f MP/s, %.3f dB\n", row.name.c_str(), row.setting.c_str(), row.MpPerSecond(),
                     row.Psnr());
    }
    const Row& high = rows[0];
    const Row& lower = rows[1];
    std::printf("\n%-12s %-18s %9s %9s %6s  %11s %9s  %12s %9s\n", "encoder", "setting", "MP/s", "RGB dB", "3-col",
                "high speed", "high dB", "lower speed", "lower dB");
    for (const Row& row : rows) {
        std::printf("%-12s %-18s %9.2f %9.3f %6d  %10.2fx %+9.3f  %11.2fx %+9.3f\n", row.name.c_str(),
                    row.setting.c_str(), row.MpPerSecond(), row.Psnr(), row.threeColour,
                    high.MpPerSecond() / row.MpPerSecond(), high.Psnr() - row.Psnr(),
                    lower.MpPerSecond() / row.MpPerSecond(), lower.Psnr() - row.Psnr());
    }
    std::printf("(speed: ours over that row's MP/s; dB: ours minus that row's PSNR)\n");
    return 0;
}
