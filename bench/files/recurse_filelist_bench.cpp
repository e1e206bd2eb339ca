// Listing a source tree of 40 folders x 250 files (half of them images) with the image filter.
#include <benchmark/benchmark.h>

#include <string>

#include "files/recurse_filelist.h"
#include "tests/support/temp_dir.h"

namespace {

// Built once and removed when the program ends.
const testsupport::TempDir& Tree() {
    static const testsupport::TempDir dir;
    static const bool filled = [] {
        for (int f = 0; f < 40; ++f) {
            for (int i = 0; i < 250; ++i) {
                const char* ext = i % 2 ? ".tga" : ".txt";
                testsupport::WriteFile(dir / ("Folder" + std::to_string(f) + "/sub/Image_" + std::to_string(i) + ext), "");
            }
        }
        return true;
    }();
    (void)filled;
    return dir;
}

void BM_WalkTree(benchmark::State& state) {
    const std::string root = Tree().str();
    const auto isTga = [](const std::string& path) { return path.ends_with(".tga"); };
    for (auto _ : state) {
        RecurseFilelist list;
        list.root = root;
        list.Walk(root, isTga);
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

}  // namespace

BENCHMARK(BM_WalkTree)->Unit(benchmark::kMillisecond);
