// The conversion job run in-process: outcome colours and result lists, the date check, the stop
// flag, the one-job-at-a-time claim, the image library's error hook and the
// folder hierarchy; the console status prints the log as it is. A recording status keeps every
// text with its colour.
#include <gtest/gtest.h>
#include <IL/il.h>

#include <filesystem>
#include <functional>

#include "run/batch_converter.h"
#include "run/run_status_console.h"
#include "run/run_status_recording.h"
#include "pipeline/build_texture.h"
#include "pipeline/load_and_build.h"
#include "pixels/pixel_passes.h"
#include "texfile/texture_file.h"
#include "image/tex_image.h"
#include "rules/texture_options.h"
#include "tests/support/fixture_images.h"
#include "tests/run/parallel_fixture.h"

namespace fs = std::filesystem;

namespace {

// One shown text and its colour. The defaulted equality lets a test compare a whole log with one
// EXPECT_EQ, so a missing, extra, reordered or wrongly coloured text fails it.
struct Entry {
    std::string text;
    LogColour colour;
    bool operator==(const Entry&) const = default;
};
// gtest prints an Entry through this operator when a comparison fails; it must stay in Entry's own
// namespace to be found.
std::ostream& operator<<(std::ostream& os, const Entry& e) { return os << "{\"" << e.text << "\", " << e.colour << "}"; }

// What every job of the tests shows.
RecordingStatus status;
// Set by a test that has to act in the middle of a run. The lambdas capture the test's locals by
// reference, so it must not be called once that test is over; RecordedLog clears it.
std::function<void(const std::string&)> onText;

// The texts shown with their colours.
std::vector<Entry> Recorded() {
    std::vector<Entry> entries;
    for (const LogPiece& piece : status.Pieces()) entries.push_back({piece.text, piece.colour});
    return entries;
}

// A fresh record for one test; onText sees each text as it is shown.
struct RecordedLog {
    // status is shared by every test here, so the record starts empty. The installed lambda looks
    // up onText at each call, which lets a test set or replace it after this object is made.
    RecordedLog() {
        status.Clear();
        onText = nullptr;
        status.onPiece = [](const LogPiece& piece) {
            if (onText) onText(piece.text);
        };
    }
    // Detaches both hooks, so a text shown after the test can't reach a lambda whose captured
    // locals are gone.
    ~RecordedLog() {
        status.onPiece = nullptr;
        onText = nullptr;
    }
    // The texts joined without their colours, for tests that only care about wording and order.
    std::string All() const { return status.Text(); }
};

// The job gets pointers to these three lists and fills them. They outlive the job, so they can be
// read after RunJob returns.
struct Lists {
    ResultList errors, skipped, processed;
};

// Runs a job that reports to status; the hierarchy and date check as asked.
void RunJob(const std::string& in, const std::string& rules, const std::string& out, Lists* lists,
            bool dateCheck = false, bool hierarchy = false, const volatile uint8_t* stop = nullptr) {
    // Making the job and letting it go out of scope is the entire run; there is no separate start
    // call. By the time this function returns the job is destroyed and its claim released, so
    // calls can follow one another.
    BatchConverter job(in, rules, out, status, dateCheck, hierarchy, stop, &lists->errors, &lists->skipped,
                       &lists->processed);
}

// The default 8 x 8 passes both the power-of-two and the minimum size check, so a test that gives
// no size gets an image that builds.
void Opaque(const std::string& path, int w = 8, int h = 8) { fixtures::WriteTga(path, w, h, 3, fixtures::Checker(2)); }

// Takes seconds since the Unix epoch. The file clock's own epoch depends on the implementation, so
// the value has to go through from_sys and can't be used as a file time directly.
void SetTime(const std::string& path, int64_t seconds) {
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

// Tests append their own sections to this text, so it has to end with a newline; otherwise the
// next section header would land on the HighQuality line.
const char* kFastRules = "[__DEFAULT_KVNDXTOPTIONS__]\nHighQuality=no\n";

// One image for each outcome in a single run. The letter prefixes fix the order of the images and
// with it the progress number each expected line carries.
TEST(BatchConverter, OutcomesTheirColoursAndLists) {
    testsupport::TempDir t;
    Opaque(t / "in/a_good.tga");
    // Forty bytes of value 1 under an image's name: the file exists and is found, but loading it
    // has to fail.
    testsupport::WriteFile(t / "in/b_broken.tga", std::string(40, '\x01'));
    Opaque(t / "in/c_skipped.tga");
    Opaque(t / "in/d_npot.tga", 12, 8);
    Opaque(t / "in/e_small.tga", 2, 8);
    Opaque(t / "in/f_unwritable.tga");
    // A folder sitting at the texture's path makes opening it for writing fail even for an
    // administrator, which a permission setting would not guarantee.
    std::filesystem::create_directories(t / "out/f_unwritable.dxtkvn");
    Opaque(t / "in/g_ruled.tga");
    Opaque(t / "in/sub/h.tga");
    // The section C_SKIPPED has to match c_skipped.tga despite the different case. The rule's
    // comment holds percent signs to show that it is printed as text and not used as a format; it
    // is logged without a newline before "Done.".
    testsupport::WriteFile(t / "rules.cfg", std::string(kFastRules) +
                                                "[C_SKIPPED]\nSkip=yes\n"
                                                "[__RULE1]\nIfFilenameMatches=g_*\nIfComment='chosen 100% %s'\n");
    RecordedLog log;
    Lists lists;
    RunJob(t / "in", t / "rules.cfg", t / "out", &lists);

    // The library's texts for the broken file are red and come before the red "LOAD FAILED\n".
    std::vector<Entry> entries;
    // True from the progress text of image 2 until its "LOAD FAILED". The texts in between are the
    // image library's, so only their colour is checked and they are left out of the comparison;
    // the progress text and the final line are kept.
    bool inBroken = false;
    for (const Entry& e : Recorded()) {
        if (e.text.rfind("   2/   8", 0) == 0) inBroken = true;
        if (inBroken && e.text != "LOAD FAILED\n" && e.text.rfind("   2/", 0) != 0) {
            EXPECT_EQ(e.colour, kLogRed) << e.text;
            continue;
        }
        if (e.text == "LOAD FAILED\n") inBroken = false;
        entries.push_back(e);
    }
    const std::string npot =
        "Skip: not power-2-size (is 12 x 8). Make it a power-of-2 size, e.g. height & width are 128, 256, 512, "
        "1024, 2048, etc.\n";
    // A build that writes no texture keeps its red line and fails its image.
    const std::string unwritable = "Uhoh: Could not open output file (" + (t / "out/f_unwritable.dxtkvn") +
                                   ") for writing. If Vista/Win7, Texkiln might need to be run as admin to write here.\n";
    // Progress numbers are padded to four places. The log names the last image "h.tga" without its
    // folder, while the processed list below has "sub/h.tga".
    const std::vector<Entry> expected = {
        {"   1/   8 a_good.tga ", kLogDefault},      {"Done.\n", kLogGreen},
        {"   2/   8 b_broken.tga ", kLogDefault},    {"LOAD FAILED\n", kLogRed},
        {"   3/   8 c_skipped.tga ", kLogDefault},   {"Skipped: due to rules CFG\n", kLogYellow},
        {"   4/   8 d_npot.tga ", kLogDefault},      {npot, kLogYellow},
        {"   5/   8 e_small.tga ", kLogDefault},     {"Skip: too small.\n", kLogYellow},
        {"   6/   8 f_unwritable.tga ", kLogDefault}, {unwritable, kLogRed},
        {"   7/   8 g_ruled.tga ", kLogDefault},     {"chosen 100% %s", kLogBlue},
        {"Done.\n", kLogGreen},                      {"   8/   8 h.tga ", kLogDefault},
        {"Done.\n", kLogGreen},
    };
    EXPECT_EQ(entries, expected);
    // The colour doesn't decide the list: the wrong-size and too-small images are logged in yellow
    // as skips but count as errors. Only the image skipped by the rules lands in skipped.
    EXPECT_EQ(lists.errors, (ResultList{"b_broken.tga", "d_npot.tga", "e_small.tga", "f_unwritable.tga"}));
    EXPECT_EQ(lists.skipped, (ResultList{"c_skipped.tga"}));
    EXPECT_EQ(lists.processed, (ResultList{"a_good.tga", "g_ruled.tga", "sub/h.tga"}));
}

TEST(BatchConverter, OptionsFromRuleOrOwnSectionAndLevelZeroSize) {
    // One image, always oak.tga, converted under the given rules. A level count of 0 means that no
    // readable texture may be left in the output folder.
    struct Case {
        const char* name;
        int w, h;
        std::string rules;  // after the defaults
        std::string outcome;
        int32_t levels;  // of the texture, 0 for none
    };
    const std::string npot6 = "Skip: not power-2-size (is 6 x 8). Make it a power-of-2 size, e.g. height & width "
                              "are 128, 256, 512, 1024, 2048, etc.\n";
    // Size checks apply after prescaling: 6 x 6 scaled to 16 x 8 is built, while 8 x 8 with
    // PreScaleX=6 is refused as 6 x 8. A prescale of 1 keeps the source size instead of shrinking
    // to one pixel. An 8 x 8 image gets two levels, 8 x 8 and 4 x 4, and a 4 x 4 image just one.
    const Case cases[] = {
        // name                    size    rules                                             outcome         levels
        {"own_section_any_case", 8, 8, "[OAK]\nNumMips=1\n", "Done.\n", 1},
        {"rule_beats_section", 8, 8, "[oak]\nNumMips=1\n[__RULE1]\nIfWidthEq=8\nNumMips=2\n", "Done.\n", 2},
        {"prescale_makes_power_of_two", 6, 6, "[oak]\nPreScaleX=16\nPreScaleY=8\n", "Done.\n", 2},
        {"prescale_breaks_power_of_two", 8, 8, "[oak]\nPreScaleX=6\n", npot6, 0},
        {"prescale_one_is_source_size", 8, 8, "[oak]\nPreScaleX=1\nPreScaleY=1\n", "Done.\n", 2},
        {"non_power_of_two_allowed", 6, 8, "[oak]\nAllowNonPower2Size=yes\n", "Done.\n", 2},
        {"four_pixels_built", 4, 4, "", "Done.\n", 1},
        {"two_pixels_too_small", 2, 2, "", "Skip: too small.\n", 0},
        {"skip_by_rule_size", 8, 8, "[__RULE1]\nIfHeightEq=8\nSkip=yes\n", "Skipped: due to rules CFG\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir t;
        Opaque(t / "in/oak.tga", c.w, c.h);
        testsupport::WriteFile(t / "rules.cfg", kFastRules + c.rules);
        RecordedLog log;
        Lists lists;
        RunJob(t / "in", t / "rules.cfg", t / "out", &lists);
        EXPECT_EQ(log.All(), "   1/   1 oak.tga " + c.outcome);
        TextureFileContents tex;
        std::string error;
        // Reading must succeed exactly when levels are expected, so a skipped image that still
        // left a texture would fail here too.
        EXPECT_EQ(ReadTextureFile(t / "out/oak.dxtkvn", &tex, &error), c.levels > 0) << error;
        if (c.levels > 0) {
            EXPECT_EQ(tex.header.levelCount, c.levels);
        }
    }
}

TEST(BatchConverter, UpToDateAgainstSourceAndRulesFile) {
    // Times are set relative to the rules file's. A texture is up to date when it is no older than
    // both its source and the rules file; equal times count as up to date. In older_than_source
    // the texture is at +9 and the source at +10, so one second is enough to force a rebuild.
    struct Case {
        const char* name;
        int64_t texture, source;  // modification times; -1: no such file
        bool upToDate;
    };
    const int64_t rulesTime = 1'000'000'000;
    const Case cases[] = {
        // name                 texture          source          up to date
        {"no_texture", -1, rulesTime, false},
        {"newer_than_both", rulesTime + 20, rulesTime + 10, true},
        {"same_as_source", rulesTime + 10, rulesTime + 10, true},
        {"same_as_rules", rulesTime, rulesTime - 10, true},
        {"older_than_source", rulesTime + 9, rulesTime + 10, false},
        {"older_than_rules", rulesTime - 1, rulesTime - 10, false},
        {"source_missing", rulesTime + 20, -1, false},
    };
    testsupport::TempDir t;
    // The input folder stays empty, so the job made below has no image to convert and serves only
    // to answer IsUpToDate.
    fs::create_directories(t / "in");
    testsupport::WriteFile(t / "rules.cfg", "");
    SetTime(t / "rules.cfg", rulesTime);
    RecordedLog log;
    BatchConverter job(t / "in", t / "rules.cfg", t / "out", status, true, false, nullptr, nullptr, nullptr, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what the job's construction or the previous case logged, so that only this case's
        // call is compared.
        status.Clear();
        // Each case has its own file names, so files left by an earlier case can't stand in for
        // one that should be missing.
        const std::string texture = t / (std::string(c.name) + ".dxtkvn");
        const std::string source = t / (std::string(c.name) + ".tga");
        if (c.texture >= 0) {
            testsupport::WriteFile(texture, "x");
            SetTime(texture, c.texture);
        }
        if (c.source >= 0) {
            testsupport::WriteFile(source, "x");
            SetTime(source, c.source);
        }
        EXPECT_EQ(job.IsUpToDate(texture, source), c.upToDate);
        // Only source_missing meets this condition: there is a texture to compare, but the
        // source's time can't be read. The job then reports the problem in red and answers false,
        // which leads to a rebuild and not to a skip.
        const std::vector<Entry> expectedLog =
            c.source < 0 && c.texture >= 0
                ? std::vector<Entry>{{"Had problems determining timestamp of input file. Forcing munge", kLogRed}}
                : std::vector<Entry>{};
        EXPECT_EQ(Recorded(), expectedLog);
    }
}

TEST(BatchConverter, DateCheckSkipsAndRebuilds) {
    testsupport::TempDir t;
    Opaque(t / "in/a.tga");
    Opaque(t / "in/b.tga");
    testsupport::WriteFile(t / "rules.cfg", kFastRules);
    const int64_t base = 1'500'000'000;
    // A run writes textures with the current time, so they are set back to a known time before
    // each step. On the first step there are none yet, and last_write_time would throw on a
    // missing file.
    auto setTimes = [&](int64_t rules, int64_t a, int64_t b, int64_t textures) {
        SetTime(t / "rules.cfg", rules);
        SetTime(t / "in/a.tga", a);
        SetTime(t / "in/b.tga", b);
        if (fs::exists(t / "out/a.dxtkvn")) SetTime(t / "out/a.dxtkvn", textures);
        if (fs::exists(t / "out/b.dxtkvn")) SetTime(t / "out/b.dxtkvn", textures);
    };
    struct Step {
        const char* name;
        int64_t rules, a, b;  // times set before the run (textures at base)
        bool dateCheck;
        ResultList skipped, processed;
    };
    // The steps share one folder and depend on their order, since each one finds the textures of
    // the step before. With textures at base, a source at base + 5 rebuilds only a.tga, while
    // rules at base + 9 rebuild both. The last step repeats the times of "unchanged" with the
    // check off and rebuilds all.
    const Step steps[] = {
        // name               rules      a          b       check  skipped       processed
        {"first_run", base - 9, base - 5, base - 5, true, {}, {"a.tga", "b.tga"}},
        {"unchanged", base - 9, base - 5, base - 5, true, {"a.tga", "b.tga"}, {}},
        {"source_touched", base - 9, base + 5, base - 5, true, {"b.tga"}, {"a.tga"}},
        {"rules_touched", base + 9, base - 5, base - 5, true, {}, {"a.tga", "b.tga"}},
        {"date_check_off", base - 9, base - 5, base - 5, false, {}, {"a.tga", "b.tga"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        setTimes(s.rules, s.a, s.b, base);
        RecordedLog log;
        Lists lists;
        RunJob(t / "in", t / "rules.cfg", t / "out", &lists, s.dateCheck);
        EXPECT_EQ(lists.skipped, s.skipped);
        EXPECT_EQ(lists.processed, s.processed);
        for (const Entry& e : Recorded()) {
            if (e.text == "Skipped: Up to date\n") {
                EXPECT_EQ(e.colour, kLogGreen);
            }
        }
        // In every step that skips anything b.tga is among the skipped, so its line can be looked
        // for. This also makes sure that the colour check above had a text to look at.
        if (!s.skipped.empty()) {
            EXPECT_NE(log.All().find("   2/   2 b.tga Skipped: Up to date\n"), std::string::npos) << log.All();
        }
    }
}

TEST(BatchConverter, StopFlagReadBeforeEachImage) {
    struct Case {
        const char* name;
        const char* stopWhenLogged;  // progress text during which the flag is set; null: set from the start
        ResultList processed;
    };
    // The flag is read between images, so the image being worked on is still finished: setting it
    // during image 2 of 4 gives a and b but not c. Setting it during the last image changes
    // nothing.
    const Case cases[] = {
        {"set_before_the_run", nullptr, {}},
        {"set_during_image_2", "   2/   4 ", {"a.tga", "b.tga"}},
        {"set_during_last_image", "   4/   4 ", {"a.tga", "b.tga", "c.tga", "d.tga"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir t;
        for (const char* name : {"a", "b", "c", "d"}) Opaque(t / ("in/" + std::string(name) + ".tga"));
        testsupport::WriteFile(t / "rules.cfg", kFastRules);
        volatile uint8_t stop = c.stopWhenLogged ? 0 : 1;
        RecordedLog log;
        onText = [&](const std::string& text) {
            // rfind with position 0 is a starts-with test. The null check has to come first, as a
            // null pointer may not be passed to rfind.
            if (c.stopWhenLogged && text.rfind(c.stopWhenLogged, 0) == 0) stop = 1;
        };
        Lists lists;
        RunJob(t / "in", t / "rules.cfg", t / "out", &lists, false, false, &stop);
        EXPECT_EQ(lists.processed, c.processed);
        EXPECT_TRUE(lists.errors.empty());
        EXPECT_TRUE(lists.skipped.empty());
        // Nothing about the images after the stop, and nothing about the stop itself.
        std::string expectedLog;
        // The total stays 4 even when fewer images are done, because the images are counted before
        // the stop takes effect.
        for (size_t i = 0; i < c.processed.size(); ++i) {
            expectedLog += "   " + std::to_string(i + 1) + "/   4 " + c.processed[i] + " Done.\n";
        }
        EXPECT_EQ(log.All(), expectedLog);
    }
}

TEST(BatchConverter, SecondJobDuringARunDoesNothing) {
    testsupport::TempDir t;
    Opaque(t / "in/a.tga");
    Opaque(t / "other/other.tga");
    testsupport::WriteFile(t / "rules.cfg", kFastRules);
    RecordedLog log;
    Lists second;
    BatchConverter* currentDuringRun = nullptr;
    bool started = false;
    // Starts the second job from inside the first one's progress text, when the first is certain
    // to hold the claim. The started flag keeps this from being entered again by texts shown
    // during the nested call.
    onText = [&](const std::string& text) {
        if (started || text != "   1/   1 a.tga ") return;
        started = true;
        currentDuringRun = BatchConverter::Current();
        RunJob(t / "other", t / "rules.cfg", t / "out2", &second);
        EXPECT_EQ(BatchConverter::Current(), currentDuringRun) << "the second job must not release the claim";
    };
    Lists first;
    RunJob(t / "in", t / "rules.cfg", t / "out", &first);
    EXPECT_NE(currentDuringRun, nullptr);
    EXPECT_EQ(BatchConverter::Current(), nullptr);
    // The second job must leave no trace: no text in the shared log, nothing in its lists and no
    // output folder.
    EXPECT_EQ(log.All(), "   1/   1 a.tga Done.\n");
    EXPECT_TRUE(second.errors.empty() && second.skipped.empty() && second.processed.empty());
    EXPECT_FALSE(fs::exists(t / "out2"));
    EXPECT_EQ(first.processed, ResultList{"a.tga"});

    // Once the first job is gone, the next one runs.
    onText = nullptr;
    RunJob(t / "other", t / "rules.cfg", t / "out2", &second);
    EXPECT_EQ(second.processed, ResultList{"other.tga"});
}

TEST(BatchConverter, ImageErrorsAndCommentsAreWrittenAsText) {
    RecordedLog log;
    ReportImageError("no job: dropped");
    EXPECT_TRUE(Recorded().empty());
    {
        // The inner scope ends the job before the last check, which needs a time when no job is
        // current.
        testsupport::TempDir t;
        // The missing rules file keeps the job from converting anything, yet it stays the current
        // job, with the error hook installed, until it is destroyed.
        BatchConverter job(t / "in", t / "missing.cfg", t / "out", status, false, false, nullptr, nullptr, nullptr,
                           nullptr);
        ASSERT_EQ(BatchConverter::Current(), &job);
        ASSERT_EQ(GetImageErrorHook(), &ReportImageError);
        status.Clear();
        // Percent signs in both texts must come out unchanged; used as a format, they would read
        // arguments that were never passed.
        ReportImageError("50% %s %n %d");
        job.LogText(kLogBlue, "%s%s%s");
        EXPECT_EQ(Recorded(), (std::vector<Entry>{{"50% %s %n %d", kLogRed}, {"%s%s%s", kLogBlue}}));
    }
    status.Clear();
    ReportImageError("after the job: dropped");
    EXPECT_TRUE(Recorded().empty());
}

TEST(BatchConverter, MissingRulesFileStopsTheRun) {
    testsupport::TempDir t;
    Opaque(t / "in/a.tga");
    RecordedLog log;
    Lists lists;
    // The run has to give up before touching the output: one red line, no image in any list and no
    // output folder, although a convertible image is waiting.
    RunJob(t / "in", t / "missing.cfg", t / "out", &lists);
    EXPECT_EQ(Recorded(), (std::vector<Entry>{{"  Could not open rules file\n", kLogRed}}));
    EXPECT_TRUE(lists.errors.empty() && lists.skipped.empty() && lists.processed.empty());
    EXPECT_FALSE(fs::exists(t / "out"));
}

TEST(BatchConverter, EmptyFolderTextsAreRefused) {
    struct Case {
        const char* name;
        bool emptyIn, emptyOut;
        std::string line;
    };
    const Case cases[] = {
        {"no_input_folder", true, false, "  No input folder given\n"},
        {"no_output_folder", false, true, "  No output folder given\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir t;
        Opaque(t / "in/a.tga");
        // An empty but existing rules file, so that the refusal can only come from the missing
        // folder text.
        testsupport::WriteFile(t / "rules.cfg", "");
        RecordedLog log;
        Lists lists;
        RunJob(c.emptyIn ? "" : t / "in", t / "rules.cfg", c.emptyOut ? "" : t / "out", &lists);
        EXPECT_EQ(Recorded(), (std::vector<Entry>{{c.line, kLogRed}}));
        EXPECT_TRUE(lists.processed.empty());
    }
}

TEST(BatchConverter, WingingItWhenTheSplitFails) {
    testsupport::TempDir t;
    const std::string longFolder = t / std::string(250, 'f');  // more than the split allows
    RecordedLog log;
    BatchConverter job(t / "in", t / "missing.cfg", longFolder, status, false, true, nullptr, nullptr, nullptr,
                       nullptr);
    status.Clear();
    // The fallback cuts the name at its dot, turning "tree.bark" into "tree", and puts the texture
    // straight into the output folder. The "trees" folder is lost even though the hierarchy was
    // asked for.
    EXPECT_EQ(job.MakeOutputPath("tree.bark", "trees/tree.bark.tga"), longFolder + "/tree.dxtkvn");
    EXPECT_EQ(Recorded(), (std::vector<Entry>{{"Had problems determining output filename. Winging it.", kLogRed}}));
}

TEST(BatchConverter, TheConsoleStatusPrintsTheLogAsItIs) {
    testsupport::TempDir t;
    Opaque(t / "in/a.tga");
    testsupport::WriteFile(t / "in/b_broken.tga", std::string(40, '\x01'));
    testsupport::WriteFile(t / "rules.cfg", kFastRules);
    // Both runs use the same folders. With the date check off, the second converts a.tga again
    // instead of reporting it as up to date, so the two logs can be equal.
    const auto run = [&](RunStatus& shown) {
        BatchConverter job(t / "in", t / "rules.cfg", t / "out", shown, false, false, nullptr, nullptr, nullptr, nullptr);
    };
    RecordedLog log;
    run(status);
    parallel_test::OutputToFile output(t / "stdout.txt");
    ConsoleStatus console;
    run(console);
    const std::string printed = output.Text();
    EXPECT_EQ(printed, log.All());
    // Two empty logs would also be equal, so the start is checked against fixed text. It stops
    // after the broken file's progress text, where the library's own wording follows.
    EXPECT_TRUE(printed.starts_with("   1/   2 a.tga Done.\n   2/   2 b_broken.tga ")) << printed;
}

TEST(BatchConverter, HierarchyKeptOrFlattened) {
    struct Case {
        const char* name;
        bool hierarchy;
        std::vector<std::string> textures;
    };
    // Flattened, oak.tga and trees/oak.tga both become out/oak.dxtkvn, so three converted images
    // leave only two textures.
    const Case cases[] = {
        {"kept", true, {"out/oak.dxtkvn", "out/trees/oak.dxtkvn", "out/trees/deep/pine.dxtkvn"}},
        {"flattened", false, {"out/oak.dxtkvn", "out/pine.dxtkvn"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir t;
        Opaque(t / "in/oak.tga");
        Opaque(t / "in/trees/oak.tga");
        Opaque(t / "in/trees/deep/pine.tga");
        testsupport::WriteFile(t / "rules.cfg", kFastRules);
        RecordedLog log;
        Lists lists;
        // The input folder is given with a trailing slash here, which must not change the relative
        // names in the list.
        RunJob(t / "in/", t / "rules.cfg", t / "out", &lists, false, c.hierarchy);
        // The list keeps the path below the input folder in both modes; only the place of the
        // textures differs.
        EXPECT_EQ(lists.processed, (ResultList{"oak.tga", "trees/deep/pine.tga", "trees/oak.tga"}));
        for (const std::string& texture : c.textures) EXPECT_TRUE(fs::exists(t / texture)) << texture;
        size_t count = 0;
        // Counts files and not folders, so a texture written to an unexpected place fails the test
        // as well as a missing one.
        for (const auto& entry : fs::recursive_directory_iterator(t / "out")) count += entry.is_regular_file();
        EXPECT_EQ(count, c.textures.size());
    }
}

}  // namespace
