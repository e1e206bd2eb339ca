// Side-by-side runs of texkiln over a tree of real textures (default options), printed as ratios:
//   1. --jobs 1 against --jobs N (default: one per core) over the whole tree, the best of five
//      runs each: throughput ratio, CPU ratio, whether standard output and every file are the same bytes,
//      the peak resident memory of any process of the run against 4 x the largest image's RGBA
//      size + 64 MB;
//   2. --date-check over the unchanged tree: images per second, for the whole tree (images that
//      were refused have no texture and are loaded again) and for the converted images alone;
//   3. nvcompress (Debian's libnvtt-bin), one process per image through xargs -P N, against
//      texkiln --jobs N over the converted images: throughput ratio and the level-0 PSNR of both.
//      nvcompress reads no BMP: those images are handed to it as TGA files written beforehand,
//      outside the timing. Skipped with a message when nvcompress is not installed.
// A last comparison shows the machine's own ceiling: N copies of the tree converted by N
// independent one-job processes at once, against one run with N jobs over the N copies.
// Every figure comes from one invocation. With each run it prints how many cores other processes
// kept busy meanwhile (from /proc/stat, less the run's own time), since other work on the machine
// changes the ratios. PROGRAM, when given, is the texkiln that runs (an older build, for a before
// and after); else the one built beside this benchmark.
//   build/release/bench/parallel/parallel_bench /work/corpus [N [PROGRAM]]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "run/batch_converter.h"
#include "texfile/output_path.h"
#include "texfile/texture_file.h"
#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"
#include "files/recurse_filelist.h"
#include "image/tex_image.h"
#include "tests/support/text_masks.h"

namespace fs = std::filesystem;

namespace {

struct Timed {
    double seconds = 0;
    double cpuSeconds = 0;  // user + system of the process and every process it waited for
    long peakKb = 0;
    int status = -1;
    double otherCores = 0;  // cores that other processes kept busy meanwhile, on average
};

// Busy time of all cores so far, in seconds.
double BusySeconds() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    return double(user + nice + system + irq + softirq + steal) / double(sysconf(_SC_CLK_TCK));
}

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Runs arguments with standard output into outputPath; the time and the peak resident size of
// the process and every process it waited for.
Timed RunTimed(const std::vector<std::string>& arguments, const std::string& outputPath) {
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const double busyBefore = BusySeconds();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Timed timed;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timed.peakKb = usage.ru_maxrss;
    timed.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const double own = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    timed.cpuSeconds = own;
    timed.otherCores = std::max(0.0, (BusySeconds() - busyBefore - own) / timed.seconds);
    return timed;
}

// Starts every command at once and waits for all; the wall time of the whole.
double RunTogether(const std::vector<std::vector<std::string>>& commands) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (const auto& command : commands) {
        std::vector<std::string> copies = command;
        std::vector<char*> argv;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open("/dev/null", O_WRONLY);
            dup2(out, STDOUT_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) waitpid(pid, nullptr, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One file at a time: the bench stays small, since a child's peak memory counts what it shared
// with the bench before it started the program.
bool SameFiles(const std::string& a, const std::string& b) {
    size_t inA = 0, inB = 0;
    for (const auto& entry : fs::recursive_directory_iterator(b)) inB += entry.is_regular_file() ? 1 : 0;
    for (const auto& entry : fs::recursive_directory_iterator(a)) {
        if (!entry.is_regular_file()) continue;
        ++inA;
        const fs::path other = fs::path(b) / fs::relative(entry.path(), a);
        if (!fs::exists(other) || ReadAll(entry.path()) != ReadAll(other)) return false;
    }
    return inA == inB;
}

struct Image {
    FileEntry file;
    int64_t pixels = 0;
    bool converted = false;
};

// Loads every image once: its size, and whether it loads at all.
std::vector<Image> Survey(const std::string& root, int64_t* largestRgba, double* megapixels) {
    RecurseFilelist list;
    list.root = root;
    list.Walk(root, IsSourceImage);
    std::vector<Image> images;
    *largestRgba = 0;
    *megapixels = 0;
    for (size_t i = 0; i < list.Count(); ++i) {
        Image image;
        image.file = list.At(i);
        TexImage loaded;
        if (loaded.Load(image.file.fullPath.c_str())) {
            image.pixels = int64_t{loaded.Width()} * loaded.Height();
            *largestRgba = std::max(*largestRgba, image.pixels * 4);
            *megapixels += static_cast<double>(image.pixels) / 1e6;
        }
        images.push_back(image);
    }
    return images;
}

// Marks the images whose line in a run's output ends with "Done.".
void ReadOutcomes(const std::string& output, std::vector<Image>* images) {
    size_t at = output.find('\n') + 1;  // after the greeting
    for (Image& image : *images) {
        const size_t end = output.find('\n', at);
        if (end == std::string::npos) break;
        image.converted = end >= at + 5 && output.compare(end - 5, 5, "Done.") == 0;
        at = end + 1;
    }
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

struct ErrorSum {
    double rgb = 0, alpha = 0;
    int64_t rgbSamples = 0, alphaSamples = 0;
    void Add(const uint8_t* source, const uint8_t* decoded, int64_t pixels, bool withAlpha) {
        for (int64_t p = 0; p < pixels; ++p) {
            for (int c = 0; c < 3; ++c) {
                const double d = double(source[p * 4 + c]) - decoded[p * 4 + c];
                rgb += d * d;
            }
            if (withAlpha) {
                const double d = double(source[p * 4 + 3]) - decoded[p * 4 + 3];
                alpha += d * d;
            }
        }
        rgbSamples += pixels * 3;
        if (withAlpha) alphaSamples += pixels;
    }
    static std::string Psnr(double sum, int64_t samples) {
        if (samples == 0) return "n/a";
        if (sum == 0) return "lossless";
        char text[32];
        std::snprintf(text, sizeof text, "%.2f dB", 10 * std::log10(255.0 * 255.0 / (sum / double(samples))));
        return text;
    }
};

// Level 0 of a DDS file as nvcompress writes it (legacy header, DXT1 or DXT5).
bool DecodeDdsLevel0(const std::string& path, int w, int h, std::vector<uint8_t>* rgba) {
    const std::string bytes = ReadAll(path);
    if (bytes.size() < 128 || bytes.compare(0, 4, "DDS ") != 0) return false;
    const std::string fourCc = bytes.substr(84, 4);
    const int format = fourCc == "DXT1" ? kFormatDxt1 : fourCc == "DXT5" ? kFormatDxt5 : -1;
    if (format < 0) return false;
    return DecodeDxtLevel(reinterpret_cast<const uint8_t*>(bytes.data()) + 128, bytes.size() - 128, w, h, format, rgba);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: parallel_bench TREE [JOBS [PROGRAM]]\n");
        return 1;
    }
    const std::string tree = fs::absolute(argv[1]).lexically_normal().string();
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const std::string jobs = argc > 2 ? argv[2] : std::to_string(cores);
    const fs::path work = fs::temp_directory_path() / ("texkiln-parallel-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    const std::string rules = (work / "rules.cfg").string();
    std::ofstream(rules) << "";
    const std::string exe = argc > 3 ? argv[3] : TEXKILN_EXE;
    const auto w = [&](const char* name) { return (work / name).string(); };

    int64_t largestRgba = 0;
    double megapixels = 0;
    std::vector<Image> images = Survey(tree, &largestRgba, &megapixels);
    malloc_trim(0);
    std::printf("tree: %s, %zu images, %.1f megapixels that load, largest RGBA %.1f MB; %ld cores, jobs %s\n",
                tree.c_str(), images.size(), megapixels, double(largestRgba) / 1048576, cores, jobs.c_str());

    // 1. One job against N, five times in turn; each side's best run counts, so that a burst of
    // other work on the machine weighs on neither. Outputs are compared on every pair.
    Timed single, many;
    double singleCpu = 0, manyCpu = 0;  // the least of each side's rounds
    long peakKb = 0;  // of any process of any run with N jobs
    bool sameOutput = true, sameFiles = true;
    for (int round = 0; round < 5; ++round) {
        fs::remove_all(w("out-single"));
        fs::remove_all(w("out"));
        const Timed one = RunTimed({exe, "/captureoutput", "--jobs", "1", tree, rules, w("out-single")}, w("single.txt"));
        const Timed all = RunTimed({exe, "/captureoutput", "--jobs", jobs, tree, rules, w("out")}, w("many.txt"));
        std::printf("round %d: --jobs 1 %.2f s (others busy on %.1f cores), --jobs %s %.2f s (others busy on %.1f cores, "
                    "peak %.1f MB)\n",
                    round + 1, one.seconds, one.otherCores, jobs.c_str(), all.seconds, all.otherCores, all.peakKb / 1024.0);
        if (round == 0 || one.seconds < single.seconds) single = one;
        if (round == 0 || all.seconds < many.seconds) many = all;
        singleCpu = round == 0 ? one.cpuSeconds : std::min(singleCpu, one.cpuSeconds);
        manyCpu = round == 0 ? all.cpuSeconds : std::min(manyCpu, all.cpuSeconds);
        peakKb = std::max(peakKb, all.peakKb);
        sameOutput = sameOutput && testsupport::WithoutAddresses(ReadAll(w("single.txt"))) ==
                                       testsupport::WithoutAddresses(ReadAll(w("many.txt")));
        sameFiles = sameFiles && SameFiles(w("out-single"), w("out"));
        malloc_trim(0);
    }
    const std::string singleOut = ReadAll(w("single.txt"));
    ReadOutcomes(singleOut, &images);
    const double ratio = single.seconds / many.seconds;
    const double boundMb = 4.0 * double(largestRgba) / 1048576 + 64;
    std::printf("best --jobs 1: %.2f s, %.1f images/s, %.2f MP/s, peak %.1f MB (status %d; others busy on %.1f cores)\n",
                single.seconds, double(images.size()) / single.seconds, megapixels / single.seconds,
                single.peakKb / 1024.0, single.status, single.otherCores);
    std::printf("best --jobs %s: %.2f s, %.1f images/s, %.2f MP/s, peak of any process %.1f MB (status %d; others busy on "
                "%.1f cores)\n",
                jobs.c_str(), many.seconds, double(images.size()) / many.seconds, megapixels / many.seconds,
                many.peakKb / 1024.0, many.status, many.otherCores);
    std::printf("throughput ratio %.2f = %.2f x jobs (target 0.85 x jobs)\n", ratio, ratio / std::stod(jobs));
    std::printf("CPU (user + system, least of five): --jobs 1 %.2f s, --jobs %s %.2f s, %.3f x\n", singleCpu, jobs.c_str(),
                manyCpu, manyCpu / singleCpu);
    std::printf("standard output identical: %s; files identical: %s\n", sameOutput ? "yes" : "NO", sameFiles ? "yes" : "NO");
    std::printf("peak memory per worker %.1f MB, bound 4 x largest RGBA + 64 MB = %.1f MB: %s\n", peakKb / 1024.0,
                boundMb, peakKb / 1024.0 < boundMb ? "within" : "OVER");

    // The same with each texture in its image's sub-folder: a tree written into one folder makes
    // every worker wait on that folder's lock in the file system, a cost that one process does
    // not meet.
    double singleNested = 0, manyNested = 0;
    for (int round = 0; round < 2; ++round) {
        fs::remove_all(w("out-nested"));
        const Timed one = RunTimed({exe, "/captureoutput", "--jobs", "1", "--preserve-hierarchy", tree, rules,
                                    w("out-nested")}, w("nested.txt"));
        fs::remove_all(w("out-nested"));
        const Timed all = RunTimed({exe, "/captureoutput", "--jobs", jobs, "--preserve-hierarchy", tree, rules,
                                    w("out-nested")}, w("nested.txt"));
        if (round == 0 || one.seconds < singleNested) singleNested = one.seconds;
        if (round == 0 || all.seconds < manyNested) manyNested = all.seconds;
    }
    std::printf("with --preserve-hierarchy: --jobs 1 %.2f s, --jobs %s %.2f s, ratio %.2f = %.2f x jobs\n", singleNested,
                jobs.c_str(), manyNested, singleNested / manyNested, singleNested / manyNested / std::stod(jobs));

    // What the machine itself allows: N copies of the tree converted by N independent one-job
    // processes started together, against one run with N jobs over a tree of the same N copies.
    // Single-core speed is not what it is with the other cores busy, so this is the ceiling.
    const int n = std::stoi(jobs);
    std::vector<std::vector<std::string>> independent;
    for (int c = 0; c < n; ++c) {
        const std::string copy = w("copies") + "/" + std::to_string(c);
        fs::create_directories(w("copies"));
        fs::copy(tree, copy, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        independent.push_back({exe, "/captureoutput", "--jobs", "1", "--preserve-hierarchy", copy, rules,
                               w("out-copies") + "/" + std::to_string(c)});
    }
    const double together = RunTogether(independent);
    fs::remove_all(w("out-copies"));
    const Timed pooled = RunTimed({exe, "/captureoutput", "--jobs", jobs, "--preserve-hierarchy", w("copies"), rules,
                                   w("out-copies")}, w("copies.txt"));
    fs::remove_all(w("out-copies"));
    fs::remove_all(w("copies"));
    std::printf("%d copies of the tree, with sub-folders: %d independent --jobs 1 runs at once %.2f s (%.2f x the "
                "throughput of the best lone run), one --jobs %s run %.2f s (%.2f x the best lone run's, %.2f x the "
                "independent runs')\n",
                n, n, together, n * singleNested / together, jobs.c_str(), pooled.seconds,
                n * singleNested / pooled.seconds, together / pooled.seconds);

    // 2. The date check over the unchanged tree, whole and converted images alone.
    const Timed recheck = RunTimed({exe, "/captureoutput", "--date-check", "--jobs", jobs, tree, rules, w("out")},
                                   w("recheck.txt"));
    std::printf("--date-check, whole tree: %.3f s, %.0f images/s (refused images are loaded again)\n", recheck.seconds,
                double(images.size()) / recheck.seconds);
    size_t convertedCount = 0;
    double convertedMegapixels = 0;
    for (size_t i = 0; i < images.size(); ++i) {
        if (!images[i].converted) continue;
        // Hard links keep the files' times and cost no copy; a copy where the tree is elsewhere.
        const fs::path link = work / "mirror" / images[i].file.relativePath;
        fs::create_directories(link.parent_path());
        std::error_code failed;
        fs::create_hard_link(images[i].file.fullPath, link, failed);
        if (failed) {
            fs::copy_file(images[i].file.fullPath, link);
            fs::last_write_time(link, fs::last_write_time(images[i].file.fullPath));
        }
        ++convertedCount;
        convertedMegapixels += double(images[i].pixels) / 1e6;
    }
    const std::string mirror = w("mirror");
    const Timed subset = RunTimed({exe, "/captureoutput", "--jobs", jobs, "--preserve-hierarchy", mirror, rules, w("out-subset")},
                                  w("subset.txt"));
    // The best of five, so a passing burst of other work does not count; a run over an empty tree
    // shows what starting the program takes.
    const auto bestOfFive = [&](const std::vector<std::string>& arguments) {
        double best = 1e9;
        for (int run = 0; run < 5; ++run) best = std::min(best, RunTimed(arguments, w("uptodate.txt")).seconds);
        return best;
    };
    fs::create_directories(work / "empty");
    const double start = bestOfFive({exe, "/captureoutput", "--date-check", "--jobs", jobs, w("empty"), rules, w("out-subset")});
    for (const char* n : {"1", jobs.c_str()}) {
        const double seconds = bestOfFive(
            {exe, "/captureoutput", "--date-check", "--preserve-hierarchy", "--jobs", n, mirror, rules, w("out-subset")});
        std::printf("--date-check --jobs %s, %zu converted images, all up to date: %.3f s, %.0f images/s (target 20000); "
                    "%.0f images/s past the program's start (%.3f s)\n",
                    n, convertedCount, seconds, double(convertedCount) / seconds,
                    double(convertedCount) / (seconds - start), start);
    }

    // 3. nvcompress over the converted images.
    if (system("command -v nvcompress > /dev/null 2>&1") != 0) {
        std::printf("nvcompress not installed (apt-get install libnvtt-bin): comparison skipped\n");
        fs::remove_all(work);
        return 0;
    }
    fs::create_directories(work / "staged");
    fs::create_directories(work / "nv");
    std::string list;
    std::vector<size_t> compared;
    for (size_t i = 0; i < images.size(); ++i) {
        if (!images[i].converted) continue;
        std::string source = images[i].file.fullPath;
        const std::string texture =
            ComposeOutputPath(w("out-subset"), BaseNameOf(FileNameOf(source)), images[i].file.relativePath, true).path;
        TextureFileContents contents;
        std::string error;
        if (!ReadTextureFile(texture, &contents, &error)) continue;
        if (source.size() > 4 && strcasecmp(source.c_str() + source.size() - 4, ".bmp") == 0) {
            TexImage loaded;
            if (!loaded.Load(source.c_str())) continue;
            source = (work / "staged" / (std::to_string(i) + ".tga")).string();
            WriteTga(source, loaded.LockRGBA(), loaded.Width(), loaded.Height());
        }
        const std::string format = contents.header.dxtType == 1 ? "-bc1" : "-bc3";
        for (const std::string& a : {format, source, (work / "nv" / (std::to_string(i) + ".dds")).string()}) {
            list += a;
            list += '\0';
        }
        compared.push_back(i);
    }
    std::ofstream(w("nv-list"), std::ios::binary) << list;
    const Timed nv = RunTimed({"/usr/bin/xargs", "-0", "-a", w("nv-list"), "-n", "3", "-P", jobs, "nvcompress", "-silent"},
                              w("nv.txt"));
    std::printf("texkiln --jobs %s, %zu converted images: %.2f s, %.2f MP/s (others busy on %.1f cores)\n", jobs.c_str(),
                convertedCount, subset.seconds, convertedMegapixels / subset.seconds, subset.otherCores);
    std::printf("nvcompress via xargs -P %s, same images: %.2f s, %.2f MP/s (status %d; others busy on %.1f cores)\n",
                jobs.c_str(), nv.seconds, convertedMegapixels / nv.seconds, nv.status, nv.otherCores);
    std::printf("throughput texkiln / nvcompress: %.2f\n", nv.seconds / subset.seconds);

    ErrorSum ours, theirs;
    size_t both = 0;
    for (const size_t i : compared) {
        TexImage loaded;
        if (!loaded.Load(images[i].file.fullPath.c_str())) continue;
        const int width = loaded.Width(), height = loaded.Height();
        const uint8_t* source = loaded.LockRGBA();
        const std::string texture = ComposeOutputPath(w("out-subset"), BaseNameOf(FileNameOf(images[i].file.fullPath)),
                                                      images[i].file.relativePath, true).path;
        TextureFileContents contents;
        std::string error;
        std::vector<uint8_t> mine, nvidia;
        if (!ReadTextureFile(texture, &contents, &error) || contents.header.baseWidth != width ||
            contents.header.baseHeight != height) {
            continue;
        }
        const int format = contents.header.dxtType == 1 ? kFormatDxt1 : contents.header.dxtType == 3 ? kFormatDxt3 : kFormatDxt5;
        if (!DecodeDxtLevel(contents.levels[0].data(), contents.levels[0].size(), width, height, format, &mine) ||
            !DecodeDdsLevel0((work / "nv" / (std::to_string(i) + ".dds")).string(), width, height, &nvidia)) {
            continue;
        }
        const bool alpha = contents.header.dxtType != 1;
        ours.Add(source, mine.data(), int64_t{width} * height, alpha);
        theirs.Add(source, nvidia.data(), int64_t{width} * height, alpha);
        ++both;
    }
    std::printf("level-0 PSNR against the source over %zu images: texkiln RGB %s, alpha %s; nvcompress RGB %s, alpha %s\n",
                both, ErrorSum::Psnr(ours.rgb, ours.rgbSamples).c_str(), ErrorSum::Psnr(ours.alpha, ours.alphaSamples).c_str(),
                ErrorSum::Psnr(theirs.rgb, theirs.rgbSamples).c_str(),
                ErrorSum::Psnr(theirs.alpha, theirs.alphaSamples).c_str());
    fs::remove_all(work);
    return 0;
}
