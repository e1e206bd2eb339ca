// What a person at a terminal sees of a run: standard output exactly the recorded log whatever
// standard error is; a status line on a terminal's standard error, never drawn inside a log line
// and cleared at the end; the summary after it (or with --summary anywhere, never with --quiet);
// colours from the log's colours only on a terminal, with --color=always, and never under NO_COLOR.
#include <gtest/gtest.h>


#include <algorithm>

#include "tests/e2e/texkiln_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terminal.h"

namespace {

// The tests run the built program on the examples folder of the source tree and compare its log
// with one recorded text, so a change to those images, their rules or the log's wording must be
// carried over to that text.
const std::string kSource = TEXKILN_SOURCE_DIR;
// Begins with the same four bytes as kClear, so a search for kClear also stops at each drawn line,
// while kDraw finds only drawings. The bracket is what tells them apart.
const std::string kDraw = "\r\x1b[K[";  // a status line drawn at the foot
const std::string kClear = "\r\x1b[K";

// The recorded log has <T> where a run prints its temporary folder, so output has to go through
// e2e::Masked before it is compared.
std::string Golden() { return testsupport::ReadFile(kSource + "/tests/e2e/golden/examples.txt"); }

// Builds the whole command with the program first, because RunOnTerminal and RunChild take it that
// way, unlike e2e::RunTexkiln, which puts the program in itself. The options go ahead of the three
// paths.
std::vector<std::string> ExampleRun(const testsupport::TempDir& t, std::vector<std::string> options) {
    std::vector<std::string> args = {TEXKILN_EXE, "/captureoutput"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {kSource + "/examples/input", kSource + "/examples/KVNDXTOptions.cfg", t / "out"});
    return args;
}

// A terminal turns each "\n" written to it into "\r\n". Only a carriage return directly before a
// newline is dropped, since the one that begins kClear must survive for the status line checks:
// "a\r\n\r\x1b[K" becomes "a\n\r\x1b[K".
std::string WithoutCarriageReturns(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    }
    return out;
}

// Each status line drawn ("\r\e[K[...") and each clearing taken out.
std::string WithoutStatusLines(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, kClear.size(), kClear) != 0) {
            out += text[at++];
            continue;
        }
        at += kClear.size();
        // A drawn line runs up to the next carriage return or newline, which is left in place so
        // that a clearing right behind it is matched on the next turn. With neither left, npos is
        // brought down to the text's size and the loop ends. "\r\x1b[K[ 0/25]\r\x1b[KDone.\n"
        // gives "Done.\n".
        if (at < text.size() && text[at] == '[') at = std::min(text.size(), text.find_first_of("\r\n", at));
    }
    return out;
}

// Without the colour codes "\e[NNm".
std::string WithoutColours(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text.compare(at, 2, "\x1b[") == 0) {
            const size_t end = text.find_first_not_of("0123456789", at + 2);
            // At least one digit is required, so "\x1b[K" is kept as it is. at stops on the 'm'
            // and the loop's own step passes it: "\x1b[32mDone.\x1b[0m" gives "Done.".
            if (end != std::string::npos && end > at + 2 && text[end] == 'm') {
                at = end;
                continue;
            }
        }
        out += text[at];
    }
    return out;
}

// The four counts add up to the 25 images of the status line's total: 20 + 2 + 1 + 2. The lines
// looked for below are the one failure and the two ruled out by size.
void ExpectSummary(const std::string& err) {
    EXPECT_NE(err.find("texkiln: 20 processed, 2 skipped, 1 failed, 2 ruled out by size in "), std::string::npos) << err;
    EXPECT_NE(err.find(" MPix of sources, "), std::string::npos) << err;
    // The load failure before what its size ruled out, each with the line that says why.
    const size_t broken = err.find("  failed: broken.jpg: An error occurred in the libjpeg library.");
    const size_t odd = err.find("  failed: odd.png: Skip: not power-2-size (is 100 x 60).");
    const size_t tiny = err.find("  failed: tiny.png: Skip: too small.");
    EXPECT_NE(broken, std::string::npos) << err;
    EXPECT_LT(broken, odd) << err;
    EXPECT_LT(odd, tiny) << err;
    EXPECT_EQ(err.find("\n  and "), std::string::npos) << err;
}

TEST(TerminalStatus, OutputToAPipeKeepsItsBytesWhileTheTerminalGetsTheLineAndTheSummary) {
    // Both job counts are held to the same recorded log, so neither its order nor its bytes may
    // depend on how many jobs run.
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        testsupport::TempDir t;
        // With the last argument true the streams come back apart, the log in run.out and the
        // terminal's text in run.err. The other tests leave it out and find both in run.out.
        const testsupport::ChildResult run =
            testsupport::RunOnTerminal(ExampleRun(t, {"--jobs", jobs}), {{"QT_QPA_PLATFORM", "offscreen"}, {"TERM", "xterm"}},
                                       std::chrono::minutes(2), true);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(e2e::Masked(run.out, t.str()), Golden());
        const std::string err = WithoutCarriageReturns(run.err);
        ASSERT_NE(err.find(kDraw + " 0/25]"), std::string::npos) << err;
        // Cleared before the summary, which is all that stays.
        const size_t summary = err.find("texkiln: ");
        // Must stop the test here, because npos less four is past the end of the text and substr
        // would throw.
        ASSERT_NE(summary, std::string::npos) << err;
        EXPECT_EQ(err.substr(summary - kClear.size(), kClear.size()), kClear);
        EXPECT_EQ(WithoutStatusLines(err).find("texkiln: "), 0u) << err;
        ExpectSummary(err);
    }
}

TEST(TerminalStatus, OnTheLogsTerminalTheLineIsNeverInsideALogLine) {
    testsupport::TempDir t;
    // Colours are off so that the log can be compared with the recorded text without taking codes
    // out first.
    const testsupport::ChildResult run = testsupport::RunOnTerminal(
        ExampleRun(t, {"--jobs", "1", "--color=never"}), {{"QT_QPA_PLATFORM", "offscreen"}, {"TERM", "xterm"}},
        std::chrono::minutes(2));
    ASSERT_FALSE(run.timedOut);
    const std::string all = WithoutCarriageReturns(run.out);
    ASSERT_NE(all.find(kDraw), std::string::npos);
    // A line the log began has no status line after its first text.
    for (const std::string& line : e2e::Lines(all)) {
        const size_t draw = line.find(kDraw);
        if (draw == std::string::npos) continue;
        // Clearings may stand before a drawing, but no log text may: "brick.bmp \r\x1b[K[ 3/25]"
        // leaves "brick.bmp " and fails.
        EXPECT_EQ(WithoutStatusLines(line.substr(0, draw)), "") << line;
    }
    const std::string text = WithoutStatusLines(all);
    const size_t summary = text.find("texkiln: ");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_EQ(e2e::Masked(text.substr(0, summary), t.str()), Golden());
    ExpectSummary(text.substr(summary));
}

TEST(TerminalStatus, SummaryAndQuietAndColoursAsAsked) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::map<std::string, std::string> environment;
        bool onTerminal;  // else standard output and error are pipes
        // What the run is expected to show: a status line, the summary, and colours in the log.
        bool line, summary, colour;
    };
    // Each switch acts on its own: --quiet takes away the line and the summary but not the
    // colours, --summary brings back only the summary, and a dumb terminal loses only the line. In
    // the last row --color=always wins over NO_COLOR.
    const Case cases[] = {
        {"terminal", {}, {}, true, true, true, true},
        {"terminal_no_color", {}, {{"NO_COLOR", "1"}}, true, true, true, false},
        {"terminal_never", {"--color=never"}, {}, true, true, true, false},
        {"terminal_quiet", {"--quiet"}, {}, true, false, false, true},
        {"terminal_quiet_summary", {"--quiet", "--summary"}, {}, true, false, true, true},
        {"terminal_dumb", {}, {{"TERM", "dumb"}}, true, false, true, true},
        {"pipes", {}, {}, false, false, false, false},
        {"pipes_summary", {"--summary"}, {}, false, false, true, false},
        {"pipes_always", {"--color=always"}, {{"NO_COLOR", "1"}}, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir t;
        std::map<std::string, std::string> environment = {{"QT_QPA_PLATFORM", "offscreen"}, {"TERM", "xterm"},
                                                          {"NO_COLOR", ""}};
        // A case's values replace the defaults above, as TERM=dumb does xterm.
        for (const auto& [name, value] : c.environment) environment[name] = value;
        std::string out, err;
        if (c.onTerminal) {
            const testsupport::ChildResult run = testsupport::RunOnTerminal(ExampleRun(t, c.options), environment,
                                                                            std::chrono::minutes(2));
            ASSERT_FALSE(run.timedOut);
            // One terminal carries both streams, so both names get the same mixed text.
            out = err = WithoutCarriageReturns(run.out);
        } else {
            testsupport::ChildOptions options;
            options.environment = environment;
            const std::vector<std::string> args = ExampleRun(t, c.options);
            const testsupport::ChildResult run = testsupport::RunChild(args, options, std::chrono::minutes(2));
            ASSERT_FALSE(run.timedOut);
            out = run.out;
            err = run.err;
        }
        EXPECT_EQ(err.find(kDraw) != std::string::npos, c.line) << err;
        EXPECT_EQ(err.find("texkiln: 20 processed") != std::string::npos, c.summary) << err;
        EXPECT_EQ(out.find("brick.bmp \x1b[32mDone.\x1b[0m\n") != std::string::npos, c.colour) << out;
        // Colours or not, the same text.
        const std::string plain = WithoutColours(WithoutStatusLines(out));
        // Without a summary find gives npos and substr keeps the whole text, so one comparison
        // serves every row.
        EXPECT_EQ(e2e::Masked(plain.substr(0, plain.find("texkiln: ")), t.str()), Golden());
        // Left out for terminal rows, where err also holds the log.
        if (!c.onTerminal && !c.summary) {
            EXPECT_EQ(err, "");
        }
    }
}

}  // namespace
