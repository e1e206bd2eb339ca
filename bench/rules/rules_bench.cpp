// Rules at job scale: a rules file with a defaults section, 50 rules and 500 per-file sections.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "rules/ini_store.h"
#include "rules/rule_selection.h"
#include "rules/texture_options.h"
#include "tests/support/temp_dir.h"

namespace {

// Builds the text in memory, so each benchmark can write it into its own temporary folder and none
// needs a checked-in sample.
std::string BigRulesFile() {
    std::string text = "[__DEFAULT_KVNDXTOPTIONS__]\nNumMips=10\nScaleAlgorithm=7\nBlurCount7=1\nIfComment=\"\"\n";
    for (int r = 1; r <= 50; ++r) {
        text += "[__RULE" + std::to_string(r) + "]\n";
        text += "IfFilenameMatches=set" + std::to_string(r) + "_*\n";
        text += "IfPathnameMatches=*\\\\pack" + std::to_string(r % 7) + "\\\\*\n";
        // The shift cycles the width limit through 4, 8, 16, 32, 64 and 128: rule 5 gets 4 << 5 =
        // 128, rule 6 starts again at 4.
        text += "IfWidthLtEq=" + std::to_string(4 << (r % 6)) + "\nDXT32Type=3\nContrast2=1.1\n";
    }
    for (int s = 0; s < 500; ++s)
        text += "[image" + std::to_string(s) + "]\nPreContrast=1.1\nPixelize3=2\nSkip=no\n";
    return text;
}

// Member order matters: dir must exist before path is built from it. The destructor body runs
// before the members are destroyed, so the store is released while the folder object is still
// alive.
struct Fixture {
    testsupport::TempDir dir;
    std::string path = dir / "KVNDXTOptions.cfg";
    Fixture() {
        testsupport::WriteFile(path, BigRulesFile());
        IniStore::Load(path.c_str());
    }
    ~Fixture() { IniStore::Release(path.c_str()); }
};

void BM_LoadAndRelease(benchmark::State& state) {
    testsupport::TempDir dir;
    const std::string path = dir / "rules.cfg";
    const std::string text = BigRulesFile();
    testsupport::WriteFile(path, text);
    for (auto _ : state) {
        IniStore::Load(path.c_str());
        IniStore::Release(path.c_str());
    }
    // Each iteration loads the whole file once, so the bytes processed are its size times the
    // iterations.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadAndRelease);

// One image's own section: the per-image cost of options assembly.
void BM_ApplyOwnSection(benchmark::State& state) {
    Fixture f;
    TextureOptions defaults;
    defaults.ApplySection(f.path.c_str(), "__DEFAULT_KVNDXTOPTIONS__");
    int i = 0;
    for (auto _ : state) {
        // Starting again from the defaults keeps one section's values from carrying over into the
        // next; the copy is part of the measured time.
        TextureOptions o = defaults;
        // The file holds image0 to image499, so image499 is found and image500 is not.
        const std::string section = "image" + std::to_string(i++ % 1000);  // half of them absent
        o.ApplySection(f.path.c_str(), section.c_str());
        benchmark::DoNotOptimize(o);
    }
}
BENCHMARK(BM_ApplyOwnSection);

void BM_LoadRuleSet(benchmark::State& state) {
    Fixture f;
    TextureOptions defaults;
    defaults.ApplySection(f.path.c_str(), "__DEFAULT_KVNDXTOPTIONS__");
    for (auto _ : state) {
        // Built inside the loop so that rules don't pile up across iterations; construction and
        // destruction are timed too.
        RuleSet rules;
        rules.Load(f.path.c_str(), defaults);
        benchmark::DoNotOptimize(rules.Count());
    }
}
BENCHMARK(BM_LoadRuleSet)->Unit(benchmark::kMillisecond);

// 10,000 images against 50 rules, most of them matching no rule (the costly case).
void BM_Match10000Images(benchmark::State& state) {
    Fixture f;
    TextureOptions defaults;
    defaults.ApplySection(f.path.c_str(), "__DEFAULT_KVNDXTOPTIONS__");
    RuleSet rules;
    rules.Load(f.path.c_str(), defaults);
    std::vector<std::pair<std::string, std::string>> images;
    for (int i = 0; i < 10000; ++i) {
        // Every tenth image gets a set name: 10 gives set11_10, while 11 gives rock11.
        const std::string name = (i % 10 ? "rock" : "set" + std::to_string(i % 50 + 1) + "_") + std::to_string(i);
        images.emplace_back("/home/artist/src/KVN/data/pack" + std::to_string(i % 9) + "/textures/" + name + ".tga",
                            name);
    }
    for (auto _ : state) {
        // One iteration covers all 10,000 images, so the reported time is for the batch, not for a
        // single match.
        int matched = 0;
        for (const auto& [path, name] : images) matched += rules.Match(path.c_str(), name.c_str(), 256, 256) != nullptr;
        benchmark::DoNotOptimize(matched);
    }
}
BENCHMARK(BM_Match10000Images)->Unit(benchmark::kMillisecond);

}  // namespace
