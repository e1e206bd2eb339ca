// bc_corpus: our BC4, BC5 and BC7 encoders on a folder of real textures, one thread, beside peers.
//
//   bc_corpus [CORPUS_DIR] [--limit-mp N] [--path scalar|sse41|avx2|avx512] [--exhaustive-blocks N]
//             [--repeat N] [--only TEXT]... [--peer NAME=/path/libpeer.so:FORMAT:LEVEL[,LEVEL...]]...
//
// Takes every image whose sides are powers of two of 256 pixels or more (sorted by path), encodes
// level 0 in each format and setting, decodes with our decoder and prints megapixels per second and
// PSNR per size class and overall: BC4 over red, BC5 over red and green, BC7 over RGB for opaque
// pictures (the size classes) and over RGBA for pictures with alpha below 255 (class "alpha").
// --only keeps the rows (ours and peers) whose name holds TEXT; --repeat keeps each picture's
// fastest of N encodes. --exhaustive-blocks N also fits N blocks of each picture's red and green
// channels by trying every endpoint pair and prints the high setting's PSNR beside that best one:
// BC4's over red, BC5's over each of red and green, and how far each lies from the best. Pin it
// to one core (taskset -c N) on a busy machine.
//
// Peers are loaded at run time, so none of their code is part of this project: a shared library
// built outside the repository that exports, with C linkage, any of
//
//   void peer_encode_bc7(const uint8_t rgba[64], uint8_t block[16], int level);
//   void peer_encode_bc4(const uint8_t rgba[64], uint8_t block[8], int level);  // red channel
//   void peer_init(void);                                                       // optional, once
//
// FORMAT bc7 calls the first, bc4 the second, bc5 the second on red and then on green moved into
// red. Each block is 16 RGBA pixels, rows from the top, edge pixels repeated, on one thread; the
// time counts the gathering of the blocks, as ours does. A table beside every row of ours gives,
// per class, our speed over each peer row of its format and our PSNR minus that row's. "alpha off"
// counts the pixels of opaque pictures whose BC7 alpha decodes below 255.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/encoder/corpus_pictures.h"
#include "bench/encoder/peer_library.h"
#include "encoder/bc_blocks.h"
#include "encoder/decode_bc.h"
#include "encoder/dxt_block.h"
#include "encoder/encode_bc.h"
#include "tests/encoder/bc_test_support.h"

namespace {

using bc::BcFormat;
using bc::BcQuality;

struct Totals {
    double seconds = 0, megapixels = 0, squared = 0, samples = 0;
    int64_t alphaOff = 0;  // BC7 on opaque pictures: pixels whose alpha decodes below 255
    double Psnr() const { return squared == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * samples / squared); }
    double MpPerSecond() const { return megapixels / seconds; }
};

// Encodes one whole picture (RGBA, tightly packed) into its level-0 blocks.
using PictureEncoder = std::function<void(const bench::CorpusPicture&, std::vector<uint8_t>*)>;
using Bc7BlockFn = void (*)(const uint8_t rgba[64], uint8_t block[16], int level);
using Bc4BlockFn = void (*)(const uint8_t rgba[64], uint8_t block[8], int level);

// Hands each 4x4 block (edge pixels repeated) to encodeBlock, in the order a DDS level holds them.
template <typename EncodeBlock>
void ForEachBlock(const bench::CorpusPicture& p, size_t blockBytes, std::vector<uint8_t>* blocks,
                  EncodeBlock encodeBlock) {
    const int32_t across = (p.width + 3) / 4, down = (p.height + 3) / 4;
    blocks->resize(static_cast<size_t>(across) * down * blockBytes);
    uint8_t* out = blocks->data();
    uint8_t pixels[64];
    for (int32_t by = 0; by < down; ++by) {
        for (int32_t bx = 0; bx < across; ++bx, out += blockBytes) {
            for (int32_t y = 0; y < 4; ++y) {
                const int32_t sy = std::min(by * 4 + y, p.height - 1);
                const uint8_t* row = &p.rgba[static_cast<size_t>(sy) * p.width * 4];
                for (int32_t x = 0; x < 4; ++x) {
                    std::memcpy(&pixels[16 * y + 4 * x], row + 4 * std::min(bx * 4 + x, p.width - 1), 4);
                }
            }
            encodeBlock(pixels, out);
        }
    }
}

struct Row {
    std::string name;
    BcFormat format;
    PictureEncoder encode;
    bool ours = false;
    std::map<std::string, Totals> classes;  // size class or "alpha", and "all"
};

// "NAME=/path/lib.so:FORMAT:LEVEL[,LEVEL...]" into rows; false with a message if it cannot be used.
bool AddPeer(const std::string& spec, std::map<std::string, void*>* libraries, std::vector<Row>* rows) {
    const size_t equals = spec.find('='), levelColon = spec.rfind(':');
    const size_t formatColon = levelColon == std::string::npos || levelColon == 0 ? std::string::npos
                                                                                   : spec.rfind(':', levelColon - 1);
    if (equals == std::string::npos || equals == 0 || formatColon == std::string::npos || formatColon < equals + 2 ||
        levelColon + 1 == spec.size()) {
        std::fprintf(stderr, "bc_corpus: --peer %s: expected NAME=/path/lib.so:FORMAT:LEVEL[,LEVEL...]\n",
                     spec.c_str());
        return false;
    }
    const std::string name = spec.substr(0, equals), path = spec.substr(equals + 1, formatColon - equals - 1);
    const std::string format = spec.substr(formatColon + 1, levelColon - formatColon - 1);
    if (format != "bc4" && format != "bc5" && format != "bc7") {
        std::fprintf(stderr, "bc_corpus: --peer %s: format \"%s\" is not bc4, bc5 or bc7\n", spec.c_str(),
                     format.c_str());
        return false;
    }
    std::vector<int> levels;
    if (!bench::PeerLevels("bc_corpus", spec, levelColon + 1, &levels)) return false;
    void* library = bench::PeerLibrary("bc_corpus", spec, path, libraries);
    if (!library) return false;
    const char* symbol = format == "bc7" ? "peer_encode_bc7" : "peer_encode_bc4";
    void* fn = dlsym(library, symbol);
    if (!fn) {
        std::fprintf(stderr, "bc_corpus: --peer %s: %s exports no %s\n", spec.c_str(), path.c_str(), symbol);
        return false;
    }
    for (int level : levels) {
        Row row;
        row.name = name + " " + format + " " + std::to_string(level);
        if (format == "bc7") {
            row.format = BcFormat::kBc7;
            auto encode = reinterpret_cast<Bc7BlockFn>(fn);
            row.encode = [encode, level](const bench::CorpusPicture& p, std::vector<uint8_t>* blocks) {
                ForEachBlock(p, 16, blocks, [&](const uint8_t* px, uint8_t* out) { encode(px, out, level); });
            };
        } else {
            const bool two = format == "bc5";
            row.format = two ? BcFormat::kBc5 : BcFormat::kBc4;
            auto encode = reinterpret_cast<Bc4BlockFn>(fn);
            row.encode = [encode, level, two](const bench::CorpusPicture& p, std::vector<uint8_t>* blocks) {
                ForEachBlock(p, two ? 16 : 8, blocks, [&](const uint8_t* px, uint8_t* out) {
                    encode(px, out, level);
                    if (!two) return;
                    uint8_t green[64];
                    for (int i = 0; i < 16; ++i) green[4 * i] = px[4 * i + 1];
                    encode(green, out + 8, level);
                });
            };
        }
        rows->push_back(std::move(row));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/work/corpus";
    double limitMp = 0;
    int exhaustiveBlocks = 0, repeat = 1;
    dxt::SimdPath path = dxt::BestSimdPath();
    std::vector<std::string> only, peers;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--limit-mp" && i + 1 < argc) {
            limitMp = std::atof(argv[++i]);
        } else if (a == "--exhaustive-blocks" && i + 1 < argc) {
            exhaustiveBlocks = std::atoi(argv[++i]);
        } else if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--only" && i + 1 < argc) {
            only.push_back(argv[++i]);
        } else if (a == "--peer" && i + 1 < argc) {
            peers.push_back(argv[++i]);
        } else if (a == "--path" && i + 1 < argc) {
            const std::string p = argv[++i];
            path = p == "scalar" ? dxt::SimdPath::kScalar
                   : p == "sse41" ? dxt::SimdPath::kSse41
                   : p == "avx2"  ? dxt::SimdPath::kAvx2
                                  : dxt::SimdPath::kAvx512;
        } else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "bc_corpus: unknown option %s (see the file's head)\n", a.c_str());
            return 2;
        } else {
            dir = a;
        }
    }
    if (!dxt::SimdPathAvailable(path)) {
        std::fprintf(stderr, "this processor does not run that path\n");
        return 1;
    }
    std::vector<Row> rows;
    const struct {
        const char* name;
        BcFormat format;
        BcQuality quality;
    } ours[] = {{"bc4 high", BcFormat::kBc4, BcQuality::kHigh}, {"bc4 low", BcFormat::kBc4, BcQuality::kLow},
                {"bc5 high", BcFormat::kBc5, BcQuality::kHigh}, {"bc5 low", BcFormat::kBc5, BcQuality::kLow},
                {"bc7 high", BcFormat::kBc7, BcQuality::kHigh}, {"bc7 low", BcFormat::kBc7, BcQuality::kLow}};
    for (const auto& r : ours) {
        Row row;
        row.name = r.name, row.format = r.format, row.ours = true;
        row.encode = [path, r](const bench::CorpusPicture& p, std::vector<uint8_t>* blocks) {
            blocks->resize(bc::BcLevelBytes(p.width, p.height, r.format));
            bc::EncodeBcOnPath(path, p.rgba, p.width, p.height, p.width * 4, r.format, r.quality, *blocks);
        };
        rows.push_back(std::move(row));
    }
    std::map<std::string, void*> libraries;
    for (const std::string& spec : peers) {
        if (!AddPeer(spec, &libraries, &rows)) return 2;
    }
    if (!only.empty()) {
        std::erase_if(rows, [&only](const Row& row) {
            return std::none_of(only.begin(), only.end(),
                                [&row](const std::string& text) { return row.name.find(text) != std::string::npos; });
        });
    }

    Totals bc4Ours, bc4Best, bc5Ours[2], bc5Best[2];
    int pictures = 0;
    std::vector<uint8_t> blocks, decoded;
    bench::ForEachCorpusPicture(dir, limitMp, [&](bench::CorpusPicture&& p) {
        bool opaque = true;
        for (size_t i = 3; i < p.rgba.size(); i += 4) opaque &= p.rgba[i] == 255;
        const std::string size = std::to_string(std::max(p.width, p.height));
        const std::string sizeClass = size + (size.size() < 4 ? "  " : " ");
        const double mp = p.width * static_cast<double>(p.height) / 1e6;
        for (Row& r : rows) {
            double seconds = 0;
            for (int round = 0; round < repeat; ++round) {
                const auto start = std::chrono::steady_clock::now();
                r.encode(p, &blocks);
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (round == 0 || s < seconds) seconds = s;
            }
            bc::DecodeBcLevel(blocks, p.width, p.height, r.format, &decoded);
            const int channels = r.format == BcFormat::kBc4 ? 1 : r.format == BcFormat::kBc5 ? 2 : opaque ? 3 : 4;
            double squared = 0;
            int64_t alphaOff = 0;
            if (r.format == BcFormat::kBc7 && opaque) {
                for (size_t i = 3; i < decoded.size(); i += 4) alphaOff += decoded[i] != 255;
            }
            for (size_t i = 0; i < decoded.size(); ++i) {
                if (static_cast<int>(i % 4) >= channels) continue;
                const double d = static_cast<double>(decoded[i]) - p.rgba[i];
                squared += d * d;
            }
            const bool alphaClass = r.format == BcFormat::kBc7 && !opaque;
            for (const std::string& cls : {alphaClass ? std::string("alpha") : sizeClass, std::string("all  ")}) {
                if (alphaClass && cls == "all  ") continue;  // "all" of BC7 is the opaque pictures
                Totals& t = r.classes[cls];
                t.seconds += seconds, t.megapixels += mp, t.squared += squared, t.alphaOff += alphaOff;
                t.samples += static_cast<double>(decoded.size() / 4 * channels);
            }
        }
        const int bw = p.width / 4, bh = p.height / 4;
        for (int n = 0; n < exhaustiveBlocks; ++n) {
            const int block = static_cast<int>((static_cast<int64_t>(n) * 7919 + 13) % (bw * bh));
            uint8_t rgba[64], bc4Block[8], bc5Block[16];
            for (int i = 0; i < 16; ++i) {
                const int x = (block % bw) * 4 + i % 4, y = (block / bw) * 4 + i / 4;
                std::memcpy(rgba + 4 * i, &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4], 4);
            }
            bc::EncodeBc4Block(rgba, 0, true, path, bc4Block);
            bc::EncodeBc5Block(rgba, true, path, bc5Block);
            for (int channel = 0; channel < 2; ++channel) {
                uint8_t values[16], decoded[16];
                for (int i = 0; i < 16; ++i) values[i] = rgba[4 * i + channel];
                const double best = bctest::ExhaustiveBc4Error(values);
                bc::DecodeBc4Block(bc5Block + 8 * channel, decoded);
                for (int i = 0; i < 16; ++i) bc5Ours[channel].squared += (values[i] - decoded[i]) * (values[i] - decoded[i]);
                bc5Best[channel].squared += best;
                bc5Ours[channel].samples += 16, bc5Best[channel].samples += 16;
                if (channel > 0) continue;
                bc::DecodeBc4Block(bc4Block, decoded);
                for (int i = 0; i < 16; ++i) bc4Ours.squared += (values[i] - decoded[i]) * (values[i] - decoded[i]);
                bc4Best.squared += best;
                bc4Ours.samples += 16, bc4Best.samples += 16;
            }
        }
        ++pictures;
        std::fprintf(stderr, "\r%d pictures", pictures);
        return true;
    });
    const char* const kPathNames[] = {"scalar", "SSE4.1", "AVX2", "AVX-512"};
    std::printf("\n%d pictures from %s, one thread, our path %s\n", pictures, dir.c_str(),
                kPathNames[static_cast<int>(path)]);
    std::printf("%-18s %-6s %9s %9s %8s %10s\n", "row", "class", "MPix", "MPix/s", "PSNR dB", "alpha off");
    for (const Row& r : rows) {
        for (const auto& [cls, t] : r.classes) {
            std::printf("%-18s %-6s %9.2f %9.3f %8.3f %10lld\n", r.name.c_str(), cls.c_str(), t.megapixels,
                        t.MpPerSecond(), t.Psnr(), static_cast<long long>(t.alphaOff));
        }
    }
    bool anyPeer = false;
    for (const Row& r : rows) anyPeer |= !r.ours;
    if (anyPeer) {
        std::printf("\nours beside each peer row of its format: speed ratio (ours / peer), dB (ours - peer)\n");
        std::printf("%-10s %-18s %-6s %9s %9s %8s %8s %8s\n", "ours", "peer", "class", "our MP/s", "peer MP/s",
                    "ratio", "our dB", "dB diff");
        for (const Row& o : rows) {
            if (!o.ours) continue;
            for (const Row& p : rows) {
                if (p.ours || p.format != o.format) continue;
                for (const auto& [cls, t] : o.classes) {
                    const auto it = p.classes.find(cls);
                    if (it == p.classes.end()) continue;
                    std::printf("%-10s %-18s %-6s %9.3f %9.3f %7.2fx %8.3f %+8.3f\n", o.name.c_str(), p.name.c_str(),
                                cls.c_str(), t.MpPerSecond(), it->second.MpPerSecond(),
                                t.MpPerSecond() / it->second.MpPerSecond(), t.Psnr(), t.Psnr() - it->second.Psnr());
                }
            }
        }
    }
    if (exhaustiveBlocks > 0) {
        std::printf("\nhigh setting on %.0f sampled blocks beside every endpoint pair (dB):\n", bc4Ours.samples / 16);
        std::printf("%-14s %8s %8s %8s\n", "row", "ours", "best", "best-ours");
        const struct {
            const char* name;
            const Totals &ours, &best;
        } fits[] = {{"bc4 red", bc4Ours, bc4Best}, {"bc5 red", bc5Ours[0], bc5Best[0]}, {"bc5 green", bc5Ours[1], bc5Best[1]}};
        for (const auto& f : fits) {
            std::printf("%-14s %8.3f %8.3f %8.3f\n", f.name, f.ours.Psnr(), f.best.Psnr(), f.best.Psnr() - f.ours.Psnr());
        }
    }
    return 0;
}
