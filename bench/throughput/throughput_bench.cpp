// throughput_bench: texkiln's default run (high quality, Lanczos3, every level) against
// `nvcompress -bc1 -fast` (Debian's libnvtt-bin, which makes every level too) over the opaque
// power-of-two images of a tree of real textures, side by side in one invocation:
//   - one core: texkiln --jobs 1 against one nvcompress process per image, one after the other;
//   - all cores: texkiln --jobs N against one nvcompress process per image through xargs -P N;
// each as megapixels of the images' level 0 per CPU-second of the whole process tree (user +
// system of every process waited for) and per wall second, the best of R rounds, with the ratio
// texkiln / nvcompress. Then the mean level-0 RGB PSNR over the images (each image's PSNR against
// its source, 99 dB at most) of texkiln's textures, nvcompress's, and libsquish's iterative
// cluster fit on the same pixels, with the margin against the last (target: no lower than -0.05 dB).
// nvcompress reads no BMP: those images are handed to it as TGA files written beforehand, outside
// the timing. Each run prints how many cores other processes kept busy meanwhile.
//   build/release/bench/throughput/throughput_bench /work/corpus [JOBS] [ROUNDS] [TEXKILN]
// TEXKILN: another build of the program to time against nvcompress (default: this build's).
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "texfile/texture_file.h"
#include "bench/corpus_paths.h"
#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"
#include "tests/support/reference/reference_encoder.h"
#include "image/tex_image.h"

namespace fs = std::filesystem;

namespace {

struct Timed {
    double wall = 0, cpu = 0;
    int status = -1;
    double otherCores = 0;  // cores that other processes kept busy meanwhile, on average
};

double BusySeconds() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    return double(user + nice + system + irq + softirq + steal) / double(sysconf(_SC_CLK_TCK));
}

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

Timed RunTimed(const std::vector<std::string>& arguments) {
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const double busyBefore = BusySeconds();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open("/dev/null", O_WRONLY);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Timed timed;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    timed.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timed.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    timed.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    timed.otherCores = std::max(0.0, (BusySeconds() - busyBefore - timed.cpu) / timed.wall);
    return timed;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteTga(const std::string& path, const uint8_t* rgba, int w, int h) {
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = static_cast<char>(w & 0xFF);
    bytes[13] = static_cast<char>(w >> 8);
    bytes[14] = static_cast<char>(h & 0xFF);
    bytes[15] = static_cast<char>(h >> 8);
    bytes[16] = 32;
    bytes[17] = 0x28;  // 8 alpha bits, top-left origin
    bytes.reserve(bytes.size() + size_t(w) * h * 4);
    for (int64_t p = 0; p < int64_t{w} * h; ++p) {
        const uint8_t* px = rgba + p * 4;
        bytes += static_cast<char>(px[2]);
        bytes += static_cast<char>(px[1]);
        bytes += static_cast<char>(px[0]);
        bytes += static_cast<char>(px[3]);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool PowerOfTwo(int v) { return v >= 4 && (v & (v - 1)) == 0; }

// RGB PSNR of decoded RGBA pixels against source RGBA pixels, 99 dB at most.
double RgbPsnr(const uint8_t* source, const uint8_t* decoded, int64_t pixels) {
    double sum = 0;
    for (int64_t p = 0; p < pixels; ++p) {
        for (int c = 0; c < 3; ++c) {
            const double d = double(source[p * 4 + c]) - decoded[p * 4 + c];
            sum += d * d;
        }
    }
    if (sum == 0) return 99.0;
    return std::fmin(99.0, 10.0 * std::log10(255.0 * 255.0 * double(pixels) * 3 / sum));
}

// Level 0 of a DDS file as nvcompress writes it (legacy header, DXT1).
bool DecodeDdsLevel0(const std::string& path, int w, int h, std::vector<uint8_t>* rgba) {
    const std::string bytes = ReadAll(path);
    if (bytes.size() < 128 || bytes.compare(0, 4, "DDS ") != 0 || bytes.compare(84, 4, "DXT1") != 0) return false;
    return DecodeDxtLevel(reinterpret_cast<const uint8_t*>(bytes.data()) + 128, bytes.size() - 128, w, h, kFormatDxt1,
                          rgba);
}

int KeepLevel(const void* data, size_t bytes, const LevelInfo* level, void* user) {
    if (level) {
        auto* out = static_cast<std::vector<uint8_t>*>(user);
        out->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    }
    return 0;
}

struct Image {
    std::string source;  // as texkiln reads it
    std::string forNv;   // as nvcompress reads it
    std::string name;    // stem of both outputs
    int width = 0, height = 0;
};

struct Side {
    Timed best;
    void Keep(const Timed& t) {
        if (best.status < 0 || t.cpu < best.cpu) best = t;
    }
};

void PrintPair(const char* title, const Side& ours, const Side& theirs, double megapixels) {
    std::printf("%s\n", title);
    std::printf("  texkiln    %7.2f s CPU %7.2f s wall: %6.2f MP per CPU-second, %6.2f MP/s wall (status %d; others busy "
                "on %.1f cores)\n",
                ours.best.cpu, ours.best.wall, megapixels / ours.best.cpu, megapixels / ours.best.wall, ours.best.status,
                ours.best.otherCores);
    std::printf("  nvcompress %7.2f s CPU %7.2f s wall: %6.2f MP per CPU-second, %6.2f MP/s wall (status %d; others busy "
                "on %.1f cores)\n",
                theirs.best.cpu, theirs.best.wall, megapixels / theirs.best.cpu, megapixels / theirs.best.wall,
                theirs.best.status, theirs.best.otherCores);
    std::printf("  texkiln / nvcompress: %.2f x per CPU-second (target 1.50), %.2f x wall\n",
                theirs.best.cpu / ours.best.cpu, theirs.best.wall / ours.best.wall);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: throughput_bench TREE [JOBS] [ROUNDS] [TEXKILN]\n");
        return 1;
    }
    if (system("command -v nvcompress > /dev/null 2>&1") != 0) {
        std::fprintf(stderr, "nvcompress not installed (apt-get install libnvtt-bin)\n");
        return 1;
    }
    const std::string tree = fs::absolute(argv[1]).lexically_normal().string();
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const std::string jobs = argc > 2 ? argv[2] : std::to_string(cores);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
    const fs::path work = fs::temp_directory_path() / ("texkiln-throughput-bench-" + std::to_string(getpid()));
    const auto w = [&](const std::string& name) { return (work / name).string(); };
    fs::create_directories(work / "in");
    fs::create_directories(work / "staged");
    const std::string rules = w("rules.cfg");
    std::ofstream(rules) << "";

    // The opaque power-of-two images, sorted by path, linked into one flat input folder.
    const std::vector<std::string> paths = bench::CorpusImagePaths(tree);
    std::vector<Image> images;
    double megapixels = 0;
    for (const std::string& path : paths) {
        TexImage loaded;
        if (!loaded.Load(path.c_str())) continue;
        const int width = loaded.Width(), height = loaded.Height();
        if (!PowerOfTwo(width) || !PowerOfTwo(height) || loaded.alphaFormat != ALPHAFORMAT_NONE) continue;
        Image image;
        image.name = std::to_string(images.size());
        image.width = width, image.height = height;
        std::string ext = fs::path(path).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        image.source = w("in/" + image.name + ext);
        fs::create_symlink(path, image.source);
        image.forNv = image.source;
        if (ext == ".bmp") {
            image.forNv = w("staged/" + image.name + ".tga");
            WriteTga(image.forNv, loaded.LockRGBA(), width, height);
        }
        megapixels += double(width) * height / 1e6;
        images.push_back(image);
    }
    std::printf("tree %s: %zu opaque power-of-two images, %.1f megapixels at level 0; %ld cores, jobs %s, best of %d "
                "rounds (least CPU time)\n",
                tree.c_str(), images.size(), megapixels, cores, jobs.c_str(), rounds);

    // One command line per image for xargs: the format, the input and the output.
    std::string list;
    for (const Image& image : images) {
        for (const std::string& a : {std::string("-bc1"), std::string("-fast"), image.forNv, w("nv/" + image.name + ".dds")}) {
            list += a;
            list += '\0';
        }
    }
    std::ofstream(w("nv-list"), std::ios::binary) << list;

    const std::string exe = argc > 4 ? argv[4] : TEXKILN_EXE;
    Side oursOne, theirsOne, oursAll, theirsAll;
    for (int round = 0; round < rounds; ++round) {
        const auto texkiln = [&](const std::string& jobCount, const char* out) {
            fs::remove_all(w(out));
            return RunTimed({exe, "/captureoutput", "--jobs", jobCount, w("in"), rules, w(out)});
        };
        const auto nvcompress = [&](const std::string& jobCount) {
            fs::remove_all(w("nv"));
            fs::create_directories(w("nv"));
            return RunTimed({"/usr/bin/xargs", "-0", "-a", w("nv-list"), "-n", "4", "-P", jobCount, "nvcompress", "-silent"});
        };
        oursOne.Keep(texkiln("1", "out-one"));
        theirsOne.Keep(nvcompress("1"));
        oursAll.Keep(texkiln(jobs, "out"));
        theirsAll.Keep(nvcompress(jobs));
        std::printf("round %d: texkiln --jobs 1 %.2f s CPU, nvcompress one at a time %.2f s CPU, texkiln --jobs %s "
                    "%.2f s CPU, nvcompress -P %s %.2f s CPU\n",
                    round + 1, oursOne.best.cpu, theirsOne.best.cpu, jobs.c_str(), oursAll.best.cpu, jobs.c_str(),
                    theirsAll.best.cpu);
        std::fflush(stdout);
    }
    PrintPair("one core:", oursOne, theirsOne, megapixels);
    PrintPair(("all cores (" + jobs + " jobs):").c_str(), oursAll, theirsAll, megapixels);

    // Level-0 quality of both against the sources, and of libsquish's iterative cluster fit.
    double ours = 0, theirs = 0, squish = 0;
    int compared = 0;
    EncoderSettings settings;
    settings.quality = kQualityHigh;
    std::vector<uint8_t> mine, nvidia, reference, blocks, rgb;
    for (const Image& image : images) {
        TexImage loaded;
        if (!loaded.Load(image.source.c_str())) continue;
        const uint8_t* source = loaded.LockRGBA();
        const int64_t pixels = int64_t{image.width} * image.height;
        TextureFileContents contents;
        std::string error;
        if (!ReadTextureFile(w("out/" + image.name + ".dxtkvn"), &contents, &error) || contents.header.dxtType != 1 ||
            !DecodeDxtLevel(contents.levels[0].data(), contents.levels[0].size(), image.width, image.height, kFormatDxt1,
                            &mine) ||
            !DecodeDdsLevel0(w("nv/" + image.name + ".dds"), image.width, image.height, &nvidia)) {
            std::printf("  %s: no texture from one of the two, left out\n", image.source.c_str());
            continue;
        }
        rgb.resize(static_cast<size_t>(pixels) * 3);
        for (int64_t p = 0; p < pixels; ++p) std::memcpy(&rgb[static_cast<size_t>(p) * 3], source + p * 4, 3);
        EncodeDxtReference(rgb.data(), image.width, image.height, image.width * 3, kLayoutRGB, settings, &KeepLevel,
                           &blocks);
        DecodeDxtLevel(blocks.data(), blocks.size(), image.width, image.height, kFormatDxt1, &reference);
        ours += RgbPsnr(source, mine.data(), pixels);
        theirs += RgbPsnr(source, nvidia.data(), pixels);
        squish += RgbPsnr(source, reference.data(), pixels);
        ++compared;
    }
    if (compared > 0) {
        ours /= compared, theirs /= compared, squish /= compared;
        std::printf("mean level-0 RGB PSNR over %d images: texkiln %.3f dB, nvcompress -fast %.3f dB, libsquish "
                    "iterative cluster fit %.3f dB; texkiln - libsquish %+.3f dB (target >= -0.05)\n",
                    compared, ours, theirs, squish, ours - squish);
    }
    fs::remove_all(work);
    return 0;
}
