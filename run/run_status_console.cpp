/*
 * Writes a run's log pieces to standard output. Both kinds of report end in Print, which sends
 * each piece out as raw bytes or as a coloured copy and flushes once per report, not once per
 * piece.
 */
#include "run/run_status_console.h"

#include <cstdio>

const char* TerminalColour(LogColour colour) {
    switch (colour) {
        case kLogRed: return "\x1b[31m";
        case kLogGreen: return "\x1b[32m";
        case kLogYellow: return "\x1b[33m";
        case kLogBlue: return "\x1b[34m";
        default: return "";
    }
}

void ConsoleStatus::Print(std::span<const LogPiece> pieces) {
    for (const LogPiece& piece : pieces) {
        const char* code = colour_ && !piece.direct ? TerminalColour(piece.colour) : "";
        // The code is empty without colour, for a direct piece and for the default colour; the
        // text then goes out byte for byte.
        if (*code == '\0' || piece.text.empty()) {
            std::fwrite(piece.text.data(), 1, piece.text.size(), stdout);
            continue;
        }
        // The codes stay on the line: a line break inside them would colour the status line.
        coloured_.clear();
        size_t from = 0;
        while (from < piece.text.size()) {
            size_t end = piece.text.find('\n', from);
            if (end == std::string::npos) end = piece.text.size();
            // Empty lines get no codes: a red "a\n\nb" becomes a wrapped a, two bare breaks and a
            // wrapped b.
            if (end > from) coloured_.append(code).append(piece.text, from, end - from).append("\x1b[0m");
            if (end < piece.text.size()) coloured_ += '\n';
            from = end + 1;
        }
        std::fwrite(coloured_.data(), 1, coloured_.size(), stdout);
    }
    if (!pieces.empty()) std::fflush(stdout);
}

void ConsoleStatus::RunLine(const LogPiece& piece) { Print({&piece, 1}); }

void ConsoleStatus::ImagePieces(const ImageTask&, std::span<const LogPiece> pieces) { Print(pieces); }
