#include "run/run_status_console.h"

#include <cstdio>

namespace {

void Print(std::span<const LogPiece> pieces) {
    for (const LogPiece& piece : pieces) std::fwrite(piece.text.data(), 1, piece.text.size(), stdout);
    if (!pieces.empty()) std::fflush(stdout);
}

}  // namespace

void ConsoleStatus::RunLine(const LogPiece& piece) { Print({&piece, 1}); }

void ConsoleStatus::ImagePieces(const ImageTask&, std::span<const LogPiece> pieces) { Print(pieces); }
