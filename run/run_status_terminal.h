// TerminalStatus: a run's log passed on unchanged to another status (the console), and on a
// terminal of its own (standard error) what a person at it wants besides: a status line at its
// foot, "[ 137/300] 46 MPix/s · 2 errors · 3 s left  NAME", worked out at most ten times a second
// (on the next report after that), taken away before each log text and drawn again after it (never while a log line is open on the
// same terminal), and cleared at the end; then, when asked, a summary: processed, skipped and
// failed (ruled out by size apart), time, source megapixels, bytes written, and each failed image with its reason (the
// first 20). Standard output sees exactly the pieces the wrapped status writes. Observe is the
// run's result observer's second reader: bytes written and failure reasons come from results.
// Called on the job's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "run/run_status.h"

struct ImageResult;

// How far a run has got, as the status line shows it.
struct RunProgress {
    size_t done = 0, total = 0;
    size_t errors = 0;  // failed, not ruled out by size, as far as results are in
    double seconds = 0;     // since the images were listed
    double megapixels = 0;  // of the sources of the images processed so far
    std::string current;    // the image begun last
};
// The status line, at most width columns (a column per character).
std::string StatusLineText(const RunProgress& progress, size_t width);

struct RunTotals {
    size_t processed = 0, skipped = 0, failed = 0;
    size_t ruledOut = 0;  // of the failed: ruled out by their size (failure_reason.h)
    double seconds = 0, megapixels = 0;
    uint64_t bytes = 0;
    // Name and reason: the failures, then those ruled out, each in list order.
    std::vector<std::pair<std::string, std::string>> failures;
    int interruptSignal = 0;
};
// The summary's lines, each ending in "\n".
std::string SummaryText(const RunTotals& totals);

class TerminalStatus final : public RunStatus {
public:
    // statusLine: the terminal gets the live line; summary: the summary at the end. logOnTerminal:
    // the wrapped status writes to the same terminal, so the line waits while a log line is open.
    TerminalStatus(RunStatus& log, std::FILE* terminal, bool statusLine, bool summary, bool logOnTerminal);

    void RunLine(const LogPiece& piece) override;
    void ImagePieces(const ImageTask& task, std::span<const LogPiece> pieces) override;
    void RunStarted(size_t images) override;
    void ImageStarted(const ImageTask& task) override;
    void ImageFinished(const ImageTask& task, ImageOutcome outcome) override;
    void RunFinished(const RunSummary& summary) override;

    void Observe(const ImageTask& task, const ImageResult& result);

private:
    using Clock = std::chrono::steady_clock;
    void BeforeLog();
    void AfterLog(std::span<const LogPiece> pieces);
    void Update();  // worked out again when a tenth of a second has passed
    void Draw();
    void Clear();
    size_t Width() const;

    RunStatus& log_;
    std::FILE* terminal_;
    const bool statusLine_, summary_, logOnTerminal_;
    bool drawn_ = false, logLineOpen_ = false, stale_ = false;
    Clock::time_point start_{}, updated_{};
    RunProgress progress_;
    std::string line_;
    RunTotals totals_;
};
