// The run plan against a runner of the test's own that finishes its images in whatever order the
// test picks: logs come out in list order all the same, each image joins the list its result
// names, images with the same texture never overlap, the largest estimated work is handed out
// first (a large image gets threads while the rest of the list is in view), a stop ends the beginning of images but not
// the images begun, a runner with room for one image sees them one at a time, as a run in this
// process does, and the status hears each image begin and end as it happens and the run's end last.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "pipeline/image_task.h"
#include "run/image_runner.h"
#include "run/run_plan.h"
#include "run/run_status_recording.h"
#include "files/recurse_filelist.h"
#include "tests/support/temp_dir.h"

namespace {

// Finishes the newest image it holds first (or the oldest), reporting one piece before each result.
class ShuffledRunner final : public ImageRunner {
public:
    explicit ShuffledRunner(size_t room) : room_(room) {}

    ImageWork Work(const ImageTask& task) const override { return workOf ? workOf(task) : ImageWork{}; }
    bool CanTake() const override { return running_.size() < room_; }
    void Start(ImageTask task) override {
        for (const ImageTask& other : running_) {
            EXPECT_NE(other.outputPath, task.outputPath) << "images " << other.index << " and " << task.index
                                                         << " write one texture at the same time";
        }
        started.push_back(task.index);
        if (onStart) onStart(task);
        running_.push_back(std::move(task));
    }
    size_t Busy() const override { return running_.size(); }
    void Wait(Events& events) override {
        ASSERT_FALSE(running_.empty());
        const auto at = newestFirst ? running_.end() - 1 : running_.begin();
        const ImageTask task = *at;
        running_.erase(at);
        const LogPiece piece{kLogDefault, false, "building "};
        events.OnPiece(task.index, piece);
        if (onPiece) onPiece(task);
        ImageResult result = resultOf ? resultOf(task) : ImageResult{ImageOutcome::Processed, {}, {}};
        result.log.insert(result.log.begin(), piece);
        if (result.log.size() == 1) result.log.push_back({kLogGreen, false, "Done.\n"});
        events.OnResult(task.index, std::move(result));
    }

    void Abandon(Events& events) override {
        std::vector<ImageTask> given = std::move(running_);
        running_.clear();
        for (const ImageTask& task : given) {
            abandoned.push_back(task.index);
            events.OnResult(task.index, ImageResult{ImageOutcome::Abandoned, {}, {}});
        }
    }

    bool newestFirst = true;
    std::vector<size_t> started, abandoned;
    std::function<void(const ImageTask&)> onStart, onPiece;
    std::function<ImageResult(const ImageTask&)> resultOf;
    std::function<ImageWork(const ImageTask&)> workOf;

private:
    size_t room_;
    std::vector<ImageTask> running_;
};

struct Tree {
    testsupport::TempDir t;
    RecurseFilelist files;
    PlanSettings settings;
    explicit Tree(const std::vector<std::string>& names) {
        for (const std::string& name : names) testsupport::WriteFile(t / name, "");
        files.root = t / "in";
        files.Walk(files.root, [](const std::string&) { return true; });
        settings.outputFolder = t / "out";
    }
};

std::string Line(size_t i, size_t n, const std::string& name, const std::string& rest = "building Done.\n") {
    char head[32];
    std::snprintf(head, sizeof head, "%4zu/%4zu ", i, n);
    return head + name + " " + rest;
}

TEST(RunPlan, LogsInListOrderWhateverOrderImagesFinishIn) {
    for (const size_t room : {size_t{1}, size_t{3}, size_t{8}}) {
        for (const bool newestFirst : {true, false}) {
            SCOPED_TRACE("room " + std::to_string(room) + (newestFirst ? ", newest first" : ", oldest first"));
            Tree tree({"in/a.png", "in/b_broken.png", "in/c.png", "in/d_skip.png", "in/e.png"});
            tree.settings.jobs = static_cast<int>(room);
            ShuffledRunner runner(room);
            runner.newestFirst = newestFirst;
            runner.resultOf = [](const ImageTask& task) {
                if (task.baseName == "b_broken") return ImageResult{ImageOutcome::Error, {{kLogRed, false, "LOAD FAILED\n"}}, {}};
                if (task.baseName == "d_skip") return ImageResult{ImageOutcome::Skipped, {{kLogYellow, false, "Skipped\n"}}, {}};
                return ImageResult{ImageOutcome::Processed, {}, {}};
            };
            ResultList errors, skipped, processed;
            RecordingStatus log;
            const RunSummary summary = RunPlan(tree.settings, tree.files, runner, log, nullptr, {&errors, &skipped, &processed});
            EXPECT_EQ(log.Text(), Line(1, 5, "a.png") + Line(2, 5, "b_broken.png", "building LOAD FAILED\n") +
                                    Line(3, 5, "c.png") + Line(4, 5, "d_skip.png", "building Skipped\n") + Line(5, 5, "e.png"));
            EXPECT_EQ(errors, ResultList{"b_broken.png"});
            EXPECT_EQ(skipped, ResultList{"d_skip.png"});
            EXPECT_EQ(processed, (ResultList{"a.png", "c.png", "e.png"}));
            EXPECT_EQ(summary.errors + summary.skipped + summary.processed, 5u);
            EXPECT_EQ(runner.started, (std::vector<size_t>{0, 1, 2, 3, 4}));
        }
    }
}

TEST(RunPlan, ImagesWithOneTextureTakeTurnsAndTheOthersGoOn) {
    // hero.diffuse and hero.normal both write hero.dxtkvn, as do the two tex images.
    Tree tree({"in/a/tex.png", "in/b/tex.png", "in/hero.diffuse.png", "in/hero.normal.png", "in/other.png"});
    tree.settings.jobs = 4;
    tree.settings.strict = true;
    ShuffledRunner runner(4);
    std::vector<std::string> order;
    runner.onStart = [&](const ImageTask& task) { order.push_back("start " + task.relativePath); };
    runner.onPiece = [&](const ImageTask& task) { order.push_back("end " + task.relativePath); };
    ResultList processed;
    RecordingStatus log;
    const RunSummary summary = RunPlan(tree.settings, tree.files, runner, log, nullptr, {nullptr, nullptr, &processed});
    const auto before = [&](const std::string& first, const std::string& second) {
        return std::find(order.begin(), order.end(), first) < std::find(order.begin(), order.end(), second);
    };
    EXPECT_TRUE(before("end a/tex.png", "start b/tex.png"));
    EXPECT_TRUE(before("end hero.diffuse.png", "start hero.normal.png"));
    EXPECT_TRUE(before("start other.png", "end b/tex.png")) << "a later image waits for no one";
    EXPECT_EQ(summary.replacedTextures, 2u);
    const std::string out = tree.settings.outputFolder;
    EXPECT_EQ(log.Text(), Line(1, 5, "tex.png") +
                            Line(2, 5, "tex.png", "building Done.\nReplaced " + out + "/tex.dxtkvn, which a/tex.png wrote earlier in this run\n") +
                            Line(3, 5, "hero.diffuse.png") +
                            Line(4, 5, "hero.normal.png", "building Done.\nReplaced " + out + "/hero.dxtkvn, which hero.diffuse.png wrote earlier in this run\n") +
                            Line(5, 5, "other.png"));
    EXPECT_EQ(processed.size(), 5u);
}

TEST(RunPlan, LargestWorkFirstWhileEverythingShownStaysInListOrder) {
    // Side of each image's square level 0 by base name; the two tex images write one texture.
    const std::map<std::string, uint64_t> sides = {{"a", 64}, {"b", 512}, {"c", 256}, {"d", 512}, {"tex", 0}};
    for (const size_t room : {size_t{1}, size_t{2}, size_t{4}}) {
        for (const bool newestFirst : {true, false}) {
            SCOPED_TRACE("room " + std::to_string(room) + (newestFirst ? ", newest first" : ", oldest first"));
            Tree tree({"in/a.png", "in/b.png", "in/c.png", "in/d.png", "in/x/tex.png", "in/y/tex.png"});
            tree.settings.jobs = static_cast<int>(room);
            ShuffledRunner runner(room);
            runner.newestFirst = newestFirst;
            runner.workOf = [&](const ImageTask& task) {
                // y/tex is the largest of all but must wait for x/tex, which is begun first.
                const uint64_t side = task.relativePath == "x/tex.png" ? 32 : task.relativePath == "y/tex.png" ? 1024
                                                                                                                : sides.at(task.baseName);
                return ImageWork{side * side, 3};
            };
            ResultList processed;
            RecordingStatus log;
            RunPlan(tree.settings, tree.files, runner, log, nullptr, {nullptr, nullptr, &processed});
            // One job has no order to choose: the list's.
            const std::vector<size_t> order = room == 1 ? std::vector<size_t>{0, 1, 2, 3, 4, 5}
                                                        : std::vector<size_t>{1, 3, 2, 0, 4, 5};
            EXPECT_EQ(runner.started, order) << "ties in list order";
            EXPECT_EQ(log.Text(), Line(1, 6, "a.png") + Line(2, 6, "b.png") + Line(3, 6, "c.png") + Line(4, 6, "d.png") +
                                    Line(5, 6, "tex.png") + Line(6, 6, "tex.png"));
            EXPECT_EQ(processed, (ResultList{"a.png", "b.png", "c.png", "d.png", "x/tex.png", "y/tex.png"}));
        }
    }
}

TEST(RunPlan, ALargeImageGetsItsShareOfTheCoresAndNoMoreThanAreFree) {
    // One 2048² image of 12 levels beside 40 256² ones of 9: 68 % of the work, so 4 of 6 cores
    // (rounded down: the other two take the 32 % left in about the same time) and 10 of 16; a 512²
    // image is below the size that is split.
    std::vector<std::string> names{"in/big.png"};
    for (int i = 0; i < 40; ++i) names.push_back("in/s" + std::to_string(i) + ".png");
    struct Case {
        int jobs;
        uint64_t bigSide;
        int32_t threads;
    };
    for (const Case& c : {Case{6, 2048, 4}, Case{6, 512, 1}, Case{1, 2048, 1}, Case{16, 2048, 10}}) {
        SCOPED_TRACE("jobs " + std::to_string(c.jobs) + ", side " + std::to_string(c.bigSide));
        Tree tree(names);
        tree.settings.jobs = c.jobs;
        ShuffledRunner runner(static_cast<size_t>(c.jobs));
        runner.newestFirst = false;
        runner.workOf = [&](const ImageTask& task) {
            return task.baseName == "big" ? ImageWork{c.bigSide * c.bigSide, 12} : ImageWork{256 * 256, 9};
        };
        std::map<size_t, int32_t> threads;
        int32_t running = 0, most = 0;
        runner.onStart = [&](const ImageTask& task) {
            threads[task.index] = task.threads;
            running += task.threads;
            most = std::max(most, running);
        };
        runner.onPiece = [&](const ImageTask& task) { running -= task.threads; };
        ResultList processed;
        RecordingStatus log;
        RunPlan(tree.settings, tree.files, runner, log, nullptr, {nullptr, nullptr, &processed});
        EXPECT_EQ(runner.started.front(), 0u);
        EXPECT_EQ(threads[0], c.threads);
        for (size_t i = 1; i < names.size(); ++i) EXPECT_EQ(threads[i], 1) << "below the size that is split";
        EXPECT_LE(most, c.jobs) << "threads of the images under way";
        EXPECT_EQ(processed.size(), names.size());
    }
}

TEST(RunPlan, TheLastLargeImagesShareTheCoresTheOthersGiveBack) {
    // Images of 1024² on 15 jobs. 20 of them: one core each in the first wave, then, as the first
    // are over, the 15 cores shared among those left (3, 3, 5, 7, 15), though fewer are free yet
    // when each begins. 13 of them: all begin before any is over, so the 15 cores are shared out
    // exactly (the last two take the two spare ones) rather than two each for the first eight
    // while five wait.
    struct Case {
        int images;
        std::vector<int32_t> threads;
    };
    for (const Case& c : {Case{20, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 5, 7, 15}},
                          Case{13, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2}}}) {
        SCOPED_TRACE(std::to_string(c.images) + " images");
        Tree tree([&] {
            std::vector<std::string> names;
            for (int i = 0; i < c.images; ++i) names.push_back("in/" + std::to_string(100 + i) + ".png");
            return names;
        }());
        tree.settings.jobs = 15;
        ShuffledRunner runner(15);
        runner.newestFirst = false;
        runner.workOf = [](const ImageTask&) { return ImageWork{1024 * 1024, 9}; };
        std::vector<int32_t> threads;
        runner.onStart = [&](const ImageTask& task) { threads.push_back(task.threads); };
        RecordingStatus log;
        RunPlan(tree.settings, tree.files, runner, log, nullptr, {});
        EXPECT_EQ(threads, c.threads);
    }
}

TEST(RunPlan, AStopEndsTheBeginningOfImagesButNotTheImagesBegun) {
    for (const size_t room : {size_t{1}, size_t{3}}) {
        SCOPED_TRACE("room " + std::to_string(room));
        Tree tree({"in/1.png", "in/2.png", "in/3.png", "in/4.png", "in/5.png", "in/6.png"});
        tree.settings.jobs = static_cast<int>(room);
        ShuffledRunner runner(room);
        volatile uint8_t stop = 0;
        runner.onStart = [&](const ImageTask& task) {
            if (task.index == 1) stop = 1;
        };
        ResultList processed;
        RecordingStatus log;
        RunPlan(tree.settings, tree.files, runner, log, &stop, {nullptr, nullptr, &processed});
        // The flag is read before each image: the two begun are finished and listed, nothing after.
        const size_t begun = 2;
        EXPECT_EQ(processed.size(), begun);
        EXPECT_EQ(runner.started.size(), begun);
        EXPECT_EQ(log.Text().find(Line(begun + 1, 6, std::to_string(begun + 1) + ".png", "")), std::string::npos);
    }
}

TEST(RunPlan, AnInterruptAbandonsWhatIsUnderWayAndSaysHowFarTheRunGot) {
    // Four at a time, the newest finishing first: when the fifth image starts, the first four are
    // under way but for the fourth, which finished; the interrupt comes then.
    Tree tree({"in/1.png", "in/2.png", "in/3.png", "in/4.png", "in/5.png", "in/6.png"});
    tree.settings.jobs = 4;
    volatile sig_atomic_t interrupt = 0;
    tree.settings.interrupt = &interrupt;
    ShuffledRunner runner(4);
    runner.onStart = [&](const ImageTask& task) {
        if (task.index == 4) interrupt = SIGTERM;
    };
    ResultList processed;
    RecordingStatus log;
    const RunSummary summary = RunPlan(tree.settings, tree.files, runner, log, nullptr, {nullptr, nullptr, &processed});
    EXPECT_EQ(summary.interruptSignal, SIGTERM);
    EXPECT_EQ(processed, ResultList{"4.png"});
    EXPECT_EQ(runner.abandoned, (std::vector<size_t>{0, 1, 2, 4}));
    // The first image's line was out when it was abandoned: it is closed before the others go on.
    EXPECT_EQ(log.Text(), Line(1, 6, "1.png", "\n") + Line(4, 6, "4.png") + "Interrupted by SIGTERM: 1 of 6 images done.\n");
    // Every image begun ends, the abandoned ones as such; the one never begun says nothing.
    std::map<size_t, ImageOutcome> ends;
    for (const RecordingStatus::Event& event : log.events) {
        if (event.kind != RecordingStatus::Kind::ImageFinished) continue;
        EXPECT_TRUE(ends.emplace(event.index, event.outcome).second) << event;
    }
    EXPECT_EQ(ends, (std::map<size_t, ImageOutcome>{{0, ImageOutcome::Abandoned}, {1, ImageOutcome::Abandoned},
                                                     {2, ImageOutcome::Abandoned}, {3, ImageOutcome::Processed},
                                                     {4, ImageOutcome::Abandoned}}));
    ASSERT_GE(log.events.size(), 2u);
    EXPECT_EQ(log.events[log.events.size() - 2],
              (RecordingStatus::Event{RecordingStatus::Kind::RunLine, 0, ImageOutcome::Error,
                                      {kLogRed, false, "Interrupted by SIGTERM: 1 of 6 images done.\n"}}));
    EXPECT_EQ(log.events.back().kind, RecordingStatus::Kind::RunFinished);
    ASSERT_TRUE(log.summary);
    EXPECT_EQ(log.summary->interruptSignal, SIGTERM);
}

TEST(RunPlan, TheStatusHearsEachImageBeginAndEndAsItHappensAndTheRunsEndLast) {
    // Three at a time, the newest finishing first: c ends, then old (decided by its date) begins
    // and ends at once, then b and a; their logs are shown in list order all the same.
    Tree tree({"in/a.png", "in/b_broken.png", "in/c.png", "in/old.png"});
    tree.settings.dateCheck = true;
    tree.settings.jobs = 3;
    tree.settings.cache.location = "http://cache.invalid";
    testsupport::WriteFile(tree.settings.outputFolder + "/old.dxtkvn", "newer than its image");
    ShuffledRunner runner(3);
    runner.resultOf = [](const ImageTask& task) {
        ImageResult result{task.baseName == "b_broken" ? ImageOutcome::Error : ImageOutcome::Processed, {}, {}};
        // Only the first reason the cache failed is told.
        if (task.baseName != "a") result.cacheProblem = "no route from " + task.baseName;
        return result;
    };
    RecordingStatus log;
    const RunSummary summary = RunPlan(tree.settings, tree.files, runner, log, nullptr, {});

    using Kind = RecordingStatus::Kind;
    std::vector<std::pair<size_t, ImageOutcome>> ends;
    std::vector<size_t> shown;
    std::set<size_t> begun;
    for (const RecordingStatus::Event& event : log.events) {
        if (event.kind == Kind::ImageStarted) {
            EXPECT_TRUE(begun.insert(event.index).second) << event;
        }
        if (event.kind == Kind::ImageFinished) {
            EXPECT_TRUE(begun.count(event.index)) << "ends before it began: " << event;
            ends.emplace_back(event.index, event.outcome);
        }
        if (event.kind == Kind::ImagePieces) {
            EXPECT_TRUE(begun.count(event.index)) << "shown before it began: " << event;
            if (shown.empty() || shown.back() != event.index) shown.push_back(event.index);
        }
    }
    EXPECT_EQ(ends, (std::vector<std::pair<size_t, ImageOutcome>>{{2, ImageOutcome::Processed},
                                                                  {3, ImageOutcome::Skipped},
                                                                  {1, ImageOutcome::Error},
                                                                  {0, ImageOutcome::Processed}}));
    EXPECT_EQ(shown, (std::vector<size_t>{0, 1, 2, 3}));
    ASSERT_GE(log.events.size(), 3u);
    EXPECT_EQ(log.events.front(), (RecordingStatus::Event{Kind::RunStarted, 4}));
    EXPECT_EQ(log.events[log.events.size() - 2],
              (RecordingStatus::Event{Kind::RunLine, 0, ImageOutcome::Error,
                                      {kLogYellow, false,
                                       "Texture cache http://cache.invalid could not be used (no route from c); images "
                                       "were built here\n"}}));
    EXPECT_EQ(log.events.back().kind, Kind::RunFinished);
    ASSERT_TRUE(log.summary);
    EXPECT_EQ(log.summary->processed, 2u);
    EXPECT_EQ(log.summary->errors, 1u);
    EXPECT_EQ(log.summary->skipped, 1u);
    EXPECT_EQ(summary.cacheProblem, "no route from c");
}

TEST(RunPlan, OneImageAtATimeEachLogIsOutBeforeTheNextBegins) {
    Tree tree({"in/a.png", "in/b.png", "in/c.png"});
    ShuffledRunner runner(1);
    RecordingStatus log;
    std::vector<std::string> seenAtStart, seenAtPiece;
    runner.onStart = [&](const ImageTask&) { seenAtStart.push_back(log.Text()); };
    runner.onPiece = [&](const ImageTask&) { seenAtPiece.push_back(log.Text()); };
    RunPlan(tree.settings, tree.files, runner, log, nullptr, {});
    const std::string a = Line(1, 3, "a.png"), b = Line(2, 3, "b.png");
    EXPECT_EQ(seenAtStart, (std::vector<std::string>{Line(1, 3, "a.png", ""), a + Line(2, 3, "b.png", ""),
                                                      a + b + Line(3, 3, "c.png", "")}));
    // The oldest image's pieces are out as they come, before its result.
    EXPECT_EQ(seenAtPiece, (std::vector<std::string>{Line(1, 3, "a.png", "building "), a + Line(2, 3, "b.png", "building "),
                                                      a + b + Line(3, 3, "c.png", "building ")}));
}

TEST(RunPlan, TestsBeforeLoadingDecideWithoutTheRunner) {
    Tree tree({"in/new.png", "in/old.png"});
    tree.settings.dateCheck = true;
    testsupport::WriteFile(tree.settings.outputFolder + "/old.dxtkvn", "newer than its image");
    ShuffledRunner runner(2);
    ResultList skipped, processed;
    RecordingStatus log;
    RunPlan(tree.settings, tree.files, runner, log, nullptr, {nullptr, &skipped, &processed});
    EXPECT_EQ(log.Text(), Line(1, 2, "new.png") + Line(2, 2, "old.png", "Skipped: Up to date\n"));
    EXPECT_EQ(runner.started, std::vector<size_t>{0});
    EXPECT_EQ(skipped, ResultList{"old.png"});
}

}  // namespace

namespace {

TEST(RunPlan, TheObserverSeesEveryImageOnceInListOrderWithItsWholeResult) {
    Tree tree({"in/a.png", "in/b.png", "in/c_broken.png", "in/old.png"});
    tree.settings.dateCheck = true;
    tree.settings.jobs = 3;
    testsupport::WriteFile(tree.settings.outputFolder + "/old.dxtkvn", "newer than its image");
    ShuffledRunner runner(3);
    runner.resultOf = [](const ImageTask& task) {
        ImageResult result{task.baseName == "c_broken" ? ImageOutcome::Error : ImageOutcome::Processed, {}, {}};
        result.report.emplace();
        result.report->chosenBy = "defaults " + task.baseName;
        return result;
    };
    std::vector<std::string> seen;
    RecordingStatus log;
    const ResultObserver observer = [&](const ImageTask& task, ImageResult&& result) {
        seen.push_back(task.relativePath + " " + std::to_string(static_cast<int>(result.outcome)) + " " +
                       (result.report ? result.report->chosenBy : "-") + " " + std::to_string(result.log.size()));
    };
    RunPlan(tree.settings, tree.files, runner, log, nullptr, {}, observer);
    // Each log: the progress line, the runner's piece and its Done line; the image decided before
    // loading has its progress line and the Skipped line, and no report part.
    EXPECT_EQ(seen, (std::vector<std::string>{"a.png 2 defaults a 3", "b.png 2 defaults b 3",
                                              "c_broken.png 0 defaults c_broken 3", "old.png 1 - 2"}));
}

}  // namespace
