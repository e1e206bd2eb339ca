// Shared by the cache's run tests: a run in this process whose summary tells how many images came
// from the cache (with worker processes of the built texkiln when jobs > 1), a run of the built
// program, a run's output with its output folder and trace addresses masked, and rules that test
// no size.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run/batch_converter.h"
#include "run/run_status_console.h"
#include "run/run_status_recording.h"
#include "run/worker_process.h"
#include "tests/run/parallel_fixture.h"
#include "tests/e2e/texkiln_runner.h"

namespace cache_test {

using parallel_test::FilesBelow;
using parallel_test::kRules;
using parallel_test::kSource;

struct HereRun {
    RunSummary summary;
    std::string log;  // what reached standard output
};

inline HereRun RunHere(const std::string& in, const std::string& out, RunOptions options,
                       const std::string& rules = kRules, bool preserveHierarchy = false) {
    if (options.jobs > 1) AllowWorkerProcesses(TEXKILN_EXE);
    parallel_test::OutputToFile output(out + ".stdout");
    HereRun run;
    {
        ConsoleStatus console;
        const BatchConverter job(in, rules, out, console, false, preserveHierarchy, nullptr, nullptr, nullptr, nullptr,
                                 options);
        run.summary = job.Summary();
    }
    AllowWorkerProcesses("");
    run.log = output.Text();
    std::filesystem::remove(out + ".stdout");
    return run;
}

inline RunOptions WithCache(const std::string& location, int jobs = 1, bool readOnly = false) {
    RunOptions options;
    options.jobs = jobs;
    options.cache.location = location;
    options.cache.readOnly = readOnly;
    return options;
}

// The program's standard output with the output folder as <OUT> and addresses masked; exit status
// checked.
inline std::string RunTexkiln(const std::vector<std::string>& arguments, const std::string& out) {
    const testsupport::ChildResult result = parallel_test::RunProgram(TEXKILN_EXE, arguments);
    EXPECT_TRUE(result.exited && result.status == 0) << result.err;
    return parallel_test::WithoutAddresses(parallel_test::Replaced(result.out, out, "<OUT>"));
}

// Lines of text that hold part.
inline int LinesWith(const std::string& text, const std::string& part) {
    const std::vector<std::string> lines = e2e::Lines(text);
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

// The example rules with the size rule turned into a name rule: no option then depends on an
// image's size, so a run fetches each entry together with its source's facts. One image of the
// mixed tree previews every level: with its DDS copy, more blobs than one fetch sends at once.
inline std::string WriteSizeFreeRules(const std::string& path) {
    std::string text = parallel_test::Replaced(
        testsupport::ReadFile(kRules),
        "IfWidthGtEq  = 16           ; the width is 16 or less\nIfHeightGtEq = 16           ; and so is the height\n",
        "IfFilenameMatches = twin\n");
    EXPECT_EQ(text.find("IfWidth"), std::string::npos);
    text += "\n[pic2]\n";
    for (int level = 0; level < 10; ++level) text += "DoPreview" + std::to_string(level) + " = yes\n";
    testsupport::WriteFile(path, text);
    return path;
}

constexpr const char* kCacheLine = "Texture cache ";

}  // namespace cache_test
