/*
 * Reduces a log to one capped line of text, and uses the same prefix test to tell a refused size
 * from other failures.
 */
#include "run/failure_reason.h"

namespace {

constexpr size_t kMaxReason = 300;

bool IsSizeSkip(const LogPiece& piece) { return !piece.direct && piece.text.starts_with("Skip: "); }

}  // namespace

std::string FailureReason(const std::vector<LogPiece>& log) {
    std::string reason;
    for (const LogPiece& piece : log) {
        if (piece.direct || (piece.colour != kLogRed && !IsSizeSkip(piece))) continue;
        for (const char c : piece.text) {
            const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
            // The last character carries over between pieces, so "a \n" followed by " b" gives "a
            // b".
            if (space && (reason.empty() || reason.back() == ' ')) continue;
            reason += space ? ' ' : c;
        }
        if (!reason.empty() && reason.back() != ' ') reason += ' ';
    }
    while (!reason.empty() && reason.back() == ' ') reason.pop_back();
    if (reason.empty()) return "no reason in the log";
    // The dots come on top of the limit, so a cut line has 303 bytes.
    return reason.size() > kMaxReason ? reason.substr(0, kMaxReason) + "..." : reason;
}

bool RuledOutBySize(const std::vector<LogPiece>& log) {
    for (const LogPiece& piece : log) {
        if (IsSizeSkip(piece)) return true;
    }
    return false;
}
