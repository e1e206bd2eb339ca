// The terminal's texts: the status line within the terminal's width, the summary's failure list
// cut after 20, and a failure's reason from its log.
#include <gtest/gtest.h>

#include "run/failure_reason.h"
#include "run/run_status_terminal.h"

namespace {

TEST(StatusLineText, CountsRateErrorsTimeLeftAndName) {
    struct Case {
        RunProgress progress;
        size_t width;
        std::string line;
    };
    // Time left scales the elapsed seconds by images remaining over images done: 10 s * 163 / 137
    // gives 12 s, and 2 s * 999 / 1 gives 33 min 18 s. The rate is 460 / 10 = 46 MPix/s. Parts
    // that would be zero or empty are left out, and the done count is padded to the total's
    // digits.
    const Case cases[] = {
        {{0, 300, 0, 0, 0, ""}, 80, "[  0/300]"},
        {{137, 300, 2, 10, 460, "a/rock.png"}, 80, "[137/300] 46 MPix/s · 2 errors · 12 s left  a/rock.png"},
        {{1, 2, 1, 100, 0, ""}, 80, "[1/2] · 1 error · 1 min 40 s left"},
        {{1, 1000, 0, 2, 0, ""}, 80, "[   1/1000] · 33 min 18 s left"},
        {{300, 300, 0, 10, 460, "last.png"}, 80, "[300/300] 46 MPix/s  last.png"},
        // Cut to the width, a character (not a byte) a column; no control character of a name.
        {{137, 300, 2, 10, 460, "x"}, 20, "[137/300] 46 MPix/s "},
        {{1, 3, 0, 0, 0, "a\x1b[2Jb"}, 80, "[1/3]  a?[2Jb"},
        {{1, 3, 0, 1, 0, ""}, 7, "[1/3] ·"},
    };
    for (const Case& c : cases) EXPECT_EQ(StatusLineText(c.progress, c.width), c.line);
}

TEST(SummaryText, TotalsAndTheFirstTwentyFailures) {
    // The 23 failures include the one ruled out by size, so the text splits them into 22 and 1.
    RunTotals totals{5, 2, 23, 1, 75.5, 12.25, 3u << 20, {}, 0};
    for (int i = 0; i < 23; ++i) totals.failures.emplace_back("f" + std::to_string(i) + ".png", "LOAD FAILED");
    const std::string text = SummaryText(totals);
    // Two spaces before "failed" match the first list entry, not the "22 failed" of the totals, so
    // this compares just the head. 75.5 s rounds to 1 min 16 s.
    EXPECT_EQ(text.substr(0, text.find("  failed")),
              "texkiln: 5 processed, 2 skipped, 22 failed, 1 ruled out by size in 1 min 16 s\n"
              "texkiln: 12.2 MPix of sources, 3072.0 KiB written\n");
    // Entries count from f0, so f19 is the twentieth and 23 - 20 = 3 remain.
    EXPECT_NE(text.find("  failed: f19.png: LOAD FAILED\n  and 3 more\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("f20.png"), std::string::npos);
    totals.failures.clear();
    totals.interruptSignal = 2;
    EXPECT_NE(SummaryText(totals).find(" (interrupted)\n"), std::string::npos);
}

TEST(FailureReason, RedTextsOrTheSizeSkipOnOneLine) {
    // Only the red pieces count here; the line break and indent inside one collapse to a single
    // space.
    const std::vector<LogPiece> load = {{kLogDefault, false, "   2/  25 broken.jpg "},
                                        {kLogRed, false, "An error occurred.\n  Internal error"},
                                        {kLogDefault, true, "printed"},
                                        {kLogRed, false, "LOAD FAILED\n"}};
    EXPECT_EQ(FailureReason(load), "An error occurred. Internal error LOAD FAILED");
    EXPECT_FALSE(RuledOutBySize(load));
    // With no red piece, the yellow skip text becomes the reason.
    const std::vector<LogPiece> size = {{kLogDefault, false, "  11/  25 odd.png "},
                                        {kLogYellow, false, "Skip: not power-2-size (is 100 x 60).\n"}};
    EXPECT_EQ(FailureReason(size), "Skip: not power-2-size (is 100 x 60).");
    EXPECT_TRUE(RuledOutBySize(size));
    EXPECT_EQ(FailureReason({{kLogDefault, false, "   1/   1 a.png "}}), "no reason in the log");
}

}  // namespace
