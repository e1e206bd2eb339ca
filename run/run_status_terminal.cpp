/*
 * Passes each report to the wrapped log and keeps a live status line and a closing summary on a
 * terminal stream. Log text goes out between BeforeLog, which wipes the line, and AfterLog, which
 * notes whether a log line is still open and draws again. Start and finish reports change the
 * counters, then call Update, which rebuilds the text at a limited rate, and Draw, which writes
 * the text last built. Observe gathers bytes and failure reasons from results, and RunFinished
 * joins them with the run's own counts.
 */
#include "run/run_status_terminal.h"

#include <cmath>

#include "image/picture_size.h"
#include "pipeline/image_task.h"
#include "platform/descriptors.h"
#include "run/failure_reason.h"
#include "run/run_plan.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr size_t kListedFailures = 20;
constexpr const char* kClearLine = "\r\x1b[K";

// The result is cut at 127 bytes, so names of unknown length are joined on outside it, not passed
// in.
std::string Format(const char* format, auto... values) {
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string Seconds(double seconds) {
    if (seconds < 60) return Format("%.0f s", std::ceil(seconds));
    // Rounding comes before the split: 119.7 becomes 120 and shows as 2 min 0 s, not 1 min 60 s.
    const long whole = std::lround(seconds);
    if (whole < 3600) return Format("%ld min %ld s", whole / 60, whole % 60);
    return Format("%ld h %ld min", whole / 3600, whole % 3600 / 60);
}

std::string Bytes(uint64_t bytes) {
    if (bytes < 10 * 1024) return std::to_string(bytes) + " bytes";
    if (bytes < 10 * 1024 * 1024) return Format("%.1f KiB", bytes / 1024.0);
    return Format("%.1f MiB", bytes / (1024.0 * 1024.0));
}

// Columns of UTF-8 text: its bytes that start a character.
size_t Columns(const std::string& text) {
    size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string FirstColumns(const std::string& text, size_t columns) {
    size_t n = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        // The count moves at first bytes only, so the cut falls where the first character too many
        // begins and no multi-byte character is split.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && n++ == columns) return text.substr(0, at);
    }
    return text;
}

// A name from the file system shown on the line: no control character may move the cursor.
std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out;
}

}  // namespace

std::string StatusLineText(const RunProgress& p, size_t width) {
    // The done count is padded to the total's digits, as in "[  7/300]", so the text after it does
    // not shift as the count grows.
    const int digits = static_cast<int>(std::to_string(p.total).size());
    std::string line = Format("[%*zu/%zu]", digits, p.done, p.total);
    if (p.seconds > 0 && p.megapixels > 0) line += Format(" %.0f MPix/s", p.megapixels / p.seconds);
    if (p.errors > 0) line += Format(" · %zu error%s", p.errors, p.errors == 1 ? "" : "s");
    if (p.done > 0 && p.done < p.total && p.seconds > 0) {
        // Average time per finished image times the images left: 2 of 6 done in 8 seconds gives 4
        // times 4, or 16 s left.
        line += " · " + Seconds(p.seconds / static_cast<double>(p.done) * static_cast<double>(p.total - p.done)) + " left";
    }
    if (!p.current.empty()) line += "  " + Printable(p.current);
    return Columns(line) > width ? FirstColumns(line, width) : line;
}

std::string SummaryText(const RunTotals& t) {
    // Failed includes the ruled out, so 5 failed with 2 ruled out shows 3 failed. The counts are
    // unsigned: ruledOut must not exceed failed, or the difference wraps.
    std::string out = Format("texkiln: %zu processed, %zu skipped, %zu failed", t.processed, t.skipped,
                             t.failed - t.ruledOut);
    if (t.ruledOut > 0) out += Format(", %zu ruled out by size", t.ruledOut);
    out += " in " + Seconds(t.seconds) + (t.interruptSignal != 0 ? " (interrupted)\n" : "\n");
    out += Format("texkiln: %.1f MPix of sources, ", t.megapixels) + Bytes(t.bytes) + " written\n";
    for (size_t i = 0; i < t.failures.size() && i < kListedFailures; ++i) {
        out += "  failed: " + Printable(t.failures[i].first) + ": " + Printable(t.failures[i].second) + "\n";
    }
    if (t.failures.size() > kListedFailures) out += Format("  and %zu more\n", t.failures.size() - kListedFailures);
    return out;
}

TerminalStatus::TerminalStatus(RunStatus& log, std::FILE* terminal, bool statusLine, bool summary, bool logOnTerminal)
    : log_(log), terminal_(terminal), statusLine_(statusLine), summary_(summary), logOnTerminal_(logOnTerminal) {}

void TerminalStatus::BeforeLog() { Clear(); }

void TerminalStatus::AfterLog(std::span<const LogPiece> pieces) {
    for (const LogPiece& piece : pieces) {
        // An empty piece moves no cursor, so the state stays as the piece before it left it.
        if (!piece.text.empty()) logLineOpen_ = piece.text.back() != '\n';
    }
    // A change held back by the redraw interval gets another chance here, before the line is drawn
    // again.
    if (stale_) Update();
    Draw();
}

void TerminalStatus::RunLine(const LogPiece& piece) {
    BeforeLog();
    log_.RunLine(piece);
    AfterLog({&piece, 1});
}

void TerminalStatus::ImagePieces(const ImageTask& task, std::span<const LogPiece> pieces) {
    BeforeLog();
    log_.ImagePieces(task, pieces);
    AfterLog(pieces);
}

void TerminalStatus::RunStarted(size_t images) {
    log_.RunStarted(images);
    start_ = Clock::now();
    progress_.total = images;
    updated_ = {};
    Update();
    Draw();
}

void TerminalStatus::ImageStarted(const ImageTask& task) {
    log_.ImageStarted(task);
    progress_.current = task.relativePath;
    Update();
    Draw();
}

void TerminalStatus::ImageFinished(const ImageTask& task, ImageOutcome outcome) {
    log_.ImageFinished(task, outcome);
    if (outcome == ImageOutcome::Abandoned) return;
    ++progress_.done;
    uint32_t width = 0, height = 0;
    // The megapixels are shown on the line and in the summary only: a plain run reads no header.
    if (outcome == ImageOutcome::Processed && (statusLine_ || summary_) &&
        ReadPictureSize(task.fullPath, &width, &height)) {
        progress_.megapixels += static_cast<double>(width) * height / 1e6;
    }
    Update();
    Draw();
}

void TerminalStatus::Observe(const ImageTask& task, const ImageResult& result) {
    for (const WrittenFile& file : result.files) totals_.bytes += file.bytes;
    if (result.outcome != ImageOutcome::Error) return;
    const bool ruledOut = RuledOutBySize(result.log);
    // Failures first, then what was ruled out by size: the list is cut after 20.
    const auto at = ruledOut ? totals_.failures.end() : totals_.failures.begin() + static_cast<long>(progress_.errors);
    totals_.failures.emplace(at, task.relativePath, FailureReason(result.log));
    totals_.ruledOut += ruledOut;
    progress_.errors += !ruledOut;
}

void TerminalStatus::RunFinished(const RunSummary& summary) {
    log_.RunFinished(summary);
    Clear();
    if (!summary_) return;
    totals_.processed = summary.processed;
    totals_.skipped = summary.skipped;
    totals_.failed = summary.errors;
    totals_.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    totals_.megapixels = progress_.megapixels;
    totals_.interruptSignal = summary.interruptSignal;
    const std::string text = SummaryText(totals_);
    std::fwrite(text.data(), 1, text.size(), terminal_);
    std::fflush(terminal_);
}

void TerminalStatus::Update() {
    if (!statusLine_) return;
    const Clock::time_point now = Clock::now();
    // Set before the early return, so a skipped rebuild leaves a mark for AfterLog to act on.
    stale_ = true;
    if (updated_ != Clock::time_point{} && now - updated_ < kRedrawInterval) return;
    stale_ = false;
    updated_ = now;
    progress_.seconds = std::chrono::duration<double>(now - start_).count();
    line_ = StatusLineText(progress_, Width());
}

void TerminalStatus::Draw() {
    // Drawing while a log line is open on the same terminal would wipe that line, since the clear
    // code erases the row.
    if (!statusLine_ || line_.empty() || (logOnTerminal_ && logLineOpen_)) return;
    std::fputs(kClearLine, terminal_);
    std::fputs(line_.c_str(), terminal_);
    std::fflush(terminal_);
    drawn_ = true;
}

void TerminalStatus::Clear() {
    if (!drawn_) return;
    std::fputs(kClearLine, terminal_);
    std::fflush(terminal_);
    drawn_ = false;
}

size_t TerminalStatus::Width() const {
    // One column short: a line that fills the last column wraps on some terminals.
    const int columns = platform::TerminalColumns(::fileno(terminal_));
    // A reported width of 1 or less falls back to 79, which also keeps 0 minus 1 from wrapping to
    // a huge width.
    return columns > 1 ? static_cast<size_t>(columns - 1) : 79;
}
