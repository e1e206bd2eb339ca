#include "batch/log.h"

#include <atomic>
#include <cstdio>

namespace {

// Set by the front end on its thread, read on the job's thread.
std::atomic<WindowLogTarget> windowTarget{nullptr};
// Set and read on the job's thread only.
std::string* captureBuffer = nullptr;
LogTextSink textSink = nullptr;

void WriteToStandardOutput(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void SetWindowLogTarget(WindowLogTarget target) { windowTarget.store(target); }

WindowLogTarget GetWindowLogTarget() { return windowTarget.load(); }

void SetLogCapture(std::string* buffer) { captureBuffer = buffer; }

void SetLogTextSink(LogTextSink sink) { textSink = sink; }

void EmitLogText(bool windowMode, LogColour colour, std::string_view text) {
    if (windowMode) {
        if (WindowLogTarget target = windowTarget.load()) {
            // The target takes a terminated text; a view may not be one.
            std::string terminated(text);
            target(terminated.c_str(), colour);
            return;
        }
    }
    if (captureBuffer) {
        captureBuffer->append(text);
        return;
    }
    if (textSink) {
        textSink(colour, text);
        return;
    }
    WriteToStandardOutput(text);
}

void EmitImageLog(bool windowMode, const ImageLog& log) {
    if (!(windowMode && windowTarget.load()) && !captureBuffer && !textSink) {
        // Everything goes to standard output: one flush for the image.
        for (const LogPiece& piece : log) std::fwrite(piece.text.data(), 1, piece.text.size(), stdout);
        std::fflush(stdout);
        return;
    }
    for (const LogPiece& piece : log) {
        if (piece.direct) {
            WriteToStandardOutput(piece.text);
        } else {
            EmitLogText(windowMode, piece.colour, piece.text);
        }
    }
}
