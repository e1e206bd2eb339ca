// A run that is interrupted, by each signal a user or a job system sends, with one job and with
// worker processes: it ends with 128 + the signal, its last line says how far it got, every texture
// it left reads back whole, and no temporary file and no worker process is left. A second signal
// ends it at once, still without leaving temporary files.
#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>

#include "tests/support/fixture_images.h"
#include "tests/e2e/texkiln_runner.h"

namespace fs = std::filesystem;

namespace {

// Images large enough that a run is still under way when the signal comes.
void WriteTree(const testsupport::TempDir& t, int count) {
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "in/img%02d.tga", i);
        fixtures::WriteTga(t / name, 512, 512, 3, [i](int x, int y) {
            const auto v = static_cast<uint8_t>((x * 7 + y * 13 + i * 31) ^ (x * y));
            return fixtures::Rgba{v, static_cast<uint8_t>(v * 3), static_cast<uint8_t>(x + y), 255};
        });
    }
    testsupport::WriteFile(t / "rules.cfg", "[__DEFAULT_KVNDXTOPTIONS__]\nDoPreview0=yes\n");
}

// Processes that are workers of the run with this process id: their environment names it.
int WorkersOf(pid_t run) {
    const std::string mark = std::string("TEXKILN_WORKER_CHANNEL=") + std::to_string(run);
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (text.find(mark + '\0') != std::string::npos) ++count;
    }
    return count;
}

std::vector<std::string> Leftovers(const std::string& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename();
        if (name.find(".tmp") != std::string::npos) names.push_back(name);
    }
    return names;
}

testsupport::ChildOptions RunOptions() {
    testsupport::ChildOptions options = testsupport::WithEnvironment({{"QT_QPA_PLATFORM", "offscreen"}});
    options.err = testsupport::ChildStream::kInherit;
    return options;
}

TEST(Interrupt, EachSignalEndsTheRunCleanly) {
    constexpr int kImages = 30;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // With a cache, the run asks it on threads of its own before it hands an image to a worker.
        for (const auto& [jobs, cached] : {std::pair{"1", false}, {"3", false}, {"3", true}}) {
            SCOPED_TRACE(std::string(sigabbrev_np(signal)) + ", jobs " + jobs + (cached ? ", cache" : ""));
            testsupport::TempDir t;
            // Enough images that a loaded machine cannot finish them all before the signal lands.
            WriteTree(t, kImages);
            std::vector<std::string> arguments = {TEXKILN_EXE, "--jobs", jobs};
            if (cached) arguments.insert(arguments.end(), {"--cache", t / "cache"});
            arguments.insert(arguments.end(), {t / "in", t / "rules.cfg", t / "out"});
            testsupport::ChildProcess run(arguments, RunOptions());
            // Under way: one image is done, others are being built.
            run.OutputUntil("Done.\n", std::chrono::seconds(120));
            run.Signal(signal);
            const testsupport::ChildResult result = run.Wait(std::chrono::seconds(60));
            ASSERT_FALSE(result.timedOut);
            EXPECT_TRUE(result.exited);
            EXPECT_EQ(result.status, 128 + signal);
            const std::vector<std::string> lines = e2e::Lines(result.out);
            ASSERT_FALSE(lines.empty());
            const std::string head = std::string("Interrupted by SIG") + sigabbrev_np(signal) + ": ";
            const std::string tail = " of " + std::to_string(kImages) + " images done.";
            const std::string& last = lines.back();
            ASSERT_TRUE(last.starts_with(head) && last.ends_with(tail)) << result.out;
            const std::string number = last.substr(head.size(), last.size() - head.size() - tail.size());
            ASSERT_FALSE(number.empty());
            ASSERT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << last;
            const int count = std::stoi(number);
            EXPECT_GE(count, 1);
            EXPECT_LT(count, kImages) << "the run was to be interrupted while under way";
            // An image is done, or was under way and says nothing after its progress line.
            for (size_t i = 1; i + 1 < lines.size(); ++i) {
                EXPECT_TRUE(lines[i].ends_with(" Done.") || lines[i].ends_with(".tga ")) << lines[i];
            }
            int textures = 0;
            for (const auto& entry : fs::directory_iterator(t / "out")) {
                if (entry.path().extension() != ".dxtkvn") continue;
                EXPECT_NO_THROW(e2e::ReadTexture(entry.path())) << entry.path();
                ++textures;
            }
            // A worker may put its texture in place and be ended before it can say so.
            EXPECT_GE(textures, count);
            EXPECT_LE(textures, count + std::stoi(jobs));
            EXPECT_EQ(Leftovers(t / "out"), std::vector<std::string>{});
            // A worker's crash helper, forked from it, ends on its own a moment after the worker.
            for (int i = 0; i < 200 && WorkersOf(run.pid()) > 0; ++i) ::usleep(10000);
            EXPECT_EQ(WorkersOf(run.pid()), 0);
        }
    }
}

TEST(Interrupt, ASecondSignalEndsAtOnce) {
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        testsupport::TempDir t;
        WriteTree(t, 12);
        testsupport::ChildProcess run({TEXKILN_EXE, "--jobs", jobs, t / "in", t / "rules.cfg", t / "out"}, RunOptions());
        run.OutputUntil("img01.tga ", std::chrono::seconds(120));
        run.Signal(SIGINT);
        run.Signal(SIGINT);
        const testsupport::ChildResult result = run.Wait(std::chrono::seconds(60));
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.status, 128 + SIGINT);
        // Workers end with their run and take their temporary files with them.
        for (int i = 0; i < 200 && WorkersOf(run.pid()) > 0; ++i) ::usleep(10000);
        EXPECT_EQ(WorkersOf(run.pid()), 0);
        EXPECT_EQ(Leftovers(t / "out"), std::vector<std::string>{});
    }
}

}  // namespace
