#include "batch/log.h"

#include <atomic>
#include <cstdio>

namespace {

// Set by the front end on its thread, read on the job's thread.
std::atomic<WindowLogTarget> windowTarget{nullptr};
// Set and read on the job's thread only.
std::string* captureBuffer = nullptr;

}  // namespace

void SetWindowLogTarget(WindowLogTarget target) { windowTarget.store(target); }

WindowLogTarget GetWindowLogTarget() { return windowTarget.load(); }

void SetLogCapture(std::string* buffer) { captureBuffer = buffer; }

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
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
