/*
 * Both log reports pass through one loop that parts printed text from log text, while the two
 * counting reports only touch the optional shared progress.
 */
#include "ui/window_status.h"

#include <cstdio>

void WindowStatus::RunLine(const LogPiece& piece) { Show({&piece, 1}); }

void WindowStatus::ImagePieces(const ImageTask&, std::span<const LogPiece> pieces) { Show(pieces); }

void WindowStatus::Show(std::span<const LogPiece> pieces) {
    bool printed = false;
    for (const LogPiece& piece : pieces) {
        if (piece.direct) {
            std::fwrite(piece.text.data(), 1, piece.text.size(), stdout);
            printed = true;
            continue;
        }
        // Consecutive direct pieces share one flush: direct, direct, log flushes once, just before
        // the append.
        if (printed) std::fflush(stdout);
        printed = false;
        // The view takes a C string: a text ends at its first NUL, as it always has.
        logView_.Append(piece.text.c_str(), false, false, piece.colour);
    }
    if (printed) std::fflush(stdout);
}

void WindowStatus::RunStarted(size_t images) {
    if (progress_) progress_->listed += images;
}

void WindowStatus::ImageFinished(const ImageTask&, ImageOutcome outcome) {
    // An abandoned image counts as neither done nor error, so with 5 listed and 1 abandoned, done
    // stops at 4.
    if (!progress_ || outcome == ImageOutcome::Abandoned) return;
    ++progress_->done;
    if (outcome == ImageOutcome::Error) ++progress_->errors;
}
