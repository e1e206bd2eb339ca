// Whole conversion runs over a generated tree of source images (TEXKILN_BENCH_IMAGES of them,
// default 208: sizes 256^2 to 2048^2, half opaque, half with graded alpha, default options).
//   CommandLineRun: texkiln as a child process, timed as a whole; reports source megapixels per
//     second and the child's peak resident memory (getrusage of the child).
//   UpToDateRun: the same tree again with the date check on, every texture current; the job is
//     run in-process because only its constructor reaches the date check. Reports time per image.
// The tree lives in a temporary folder for the length of the process and is never kept.
//   build/release/bench/run/batch_run_bench --benchmark_filter=CommandLineRun
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "run/batch_converter.h"
#include "run/run_status_recording.h"
#include "tests/support/fixture_images.h"

namespace {

struct Tree {
    testsupport::TempDir dir;
    double megapixels = 0;
    int images = 0;
    std::string in() const { return dir / "in"; }
    std::string rules() const { return dir / "rules.cfg"; }
    std::string out() const { return dir / "out"; }
};

// Smooth colour with a little high-frequency detail, so the encoder has real work.
fixtures::PixelFn Pattern(int seed, bool alpha) {
    return [seed, alpha](int x, int y) {
        uint32_t h = static_cast<uint32_t>(x * 73856093) ^ static_cast<uint32_t>(y * 19349663) ^
                     static_cast<uint32_t>(seed * 83492791);
        h = (h ^ (h >> 13)) * 0x5bd1e995u;
        const int noise = static_cast<int>(h >> 28);
        return fixtures::Rgba{static_cast<uint8_t>((x + seed * 17) / 4 + noise), static_cast<uint8_t>((y * 3) / 8 + noise),
                              static_cast<uint8_t>(((x ^ y) & 0x3F) + 96),
                              static_cast<uint8_t>(alpha ? (x * 255 / 2047 + y) & 0xFF : 255)};
    };
}

// Built on first use; destroyed (and its folder removed) when the process ends.
const Tree& SharedTree() {
    static const std::unique_ptr<Tree> tree = [] {
        auto t = std::make_unique<Tree>();
        const char* env = std::getenv("TEXKILN_BENCH_IMAGES");
        const int count = env ? std::max(1, std::atoi(env)) : 208;
        // Per 26 images: 16 at 256, 6 at 512, 3 at 1024, 1 at 2048.
        static const int kSides[26] = {256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256, 256,
                                       256, 256, 256, 512, 512, 512, 512, 512, 512, 1024, 1024, 1024, 2048};
        for (int i = 0; i < count; ++i) {
            const int side = kSides[i % 26];
            const bool alpha = i % 2 == 1;
            const std::string path = t->dir / ("in/set" + std::to_string(i % 7) + "/img" + std::to_string(i) + ".tga");
            fixtures::WriteTga(path, side, side, alpha ? 4 : 3, Pattern(i, alpha));
            t->megapixels += side * static_cast<double>(side) / 1e6;
        }
        t->images = count;
        testsupport::WriteFile(t->rules(), "[__DEFAULT_KVNDXTOPTIONS__]\n");
        return t;
    }();
    return *tree;
}

// Runs texkiln over the tree; returns the child's usage.
rusage RunChild(const Tree& tree) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execl(TEXKILN_EXE, TEXKILN_EXE, "/captureoutput", tree.in().c_str(), tree.rules().c_str(),
              tree.out().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return usage;
}

void CommandLineRun(benchmark::State& state) {
    const Tree& tree = SharedTree();
    long peakKb = 0;
    for (auto _ : state) {
        const rusage usage = RunChild(tree);
        peakKb = std::max(peakKb, usage.ru_maxrss);
    }
    state.counters["images"] = tree.images;
    state.counters["source_MPix"] = tree.megapixels;
    state.counters["MPix_per_s"] = benchmark::Counter(tree.megapixels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_RSS_MB"] = static_cast<double>(peakKb) / 1024.0;
}
BENCHMARK(CommandLineRun)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void UpToDateRun(benchmark::State& state) {
    const Tree& tree = SharedTree();
    if (!std::filesystem::exists(tree.out())) RunChild(tree);
    RecordingStatus log;
    for (auto _ : state) {
        log.Clear();
        ResultList skipped;
        BatchConverter job(tree.in(), tree.rules(), tree.out(), log, true, false, nullptr, nullptr, &skipped,
                           nullptr);
        if (static_cast<int>(skipped.size()) != tree.images) state.SkipWithError("not every texture was current");
    }
    state.counters["per_image"] =
        benchmark::Counter(tree.images, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(UpToDateRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
