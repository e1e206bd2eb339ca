// Log colours (COLORREF, 0x00BBGGRR) and where the job's log texts go. In command-line mode a text
// goes to standard output unchanged (no colour, nothing added) and is flushed at once, so a person
// watching sees each image as it is treated; with a capture buffer installed it is appended there
// instead (a worker process hands its log back that way; tests read it). In window mode each text
// goes to the target installed by the front end (the dialog's log view), which must accept calls
// from the job's thread; without a target window-mode texts fall back to the command-line route.
// A run in worker processes collects each image's log as pieces and emits them in image order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using LogColour = uint32_t;

constexpr LogColour kLogDefault = 0x00000000;
constexpr LogColour kLogRed = 0x000000FF;     // RGB(255, 0, 0): failures
constexpr LogColour kLogGreen = 0x0020E020;   // RGB(32, 224, 32): up to date, done
constexpr LogColour kLogYellow = 0x0028C8C8;  // RGB(200, 200, 40): ruled out, warnings
constexpr LogColour kLogBlue = 0x00C82020;    // RGB(32, 32, 200): rule comments

using WindowLogTarget = void (*)(const char* text, LogColour colour);
void SetWindowLogTarget(WindowLogTarget target);
WindowLogTarget GetWindowLogTarget();

// Process-wide: while buffer is not null, command-line texts are appended to it instead of being
// written to standard output. Null restores standard output. The caller owns the buffer.
void SetLogCapture(std::string* buffer);

// Process-wide: while set (and no capture buffer is), command-line texts go to sink instead of
// standard output. A worker process notes that way where each log text lies in its output.
using LogTextSink = void (*)(LogColour colour, std::string_view text);
void SetLogTextSink(LogTextSink sink);

// Delivers one finished text to the window target (windowMode) or to capture / standard output.
void EmitLogText(bool windowMode, LogColour colour, std::string_view text);

// One text of an image's log as it was produced: a log text with its colour, or text that a reader
// or the image wrapper wrote straight to standard output (direct), which stays there in window
// mode too.
struct LogPiece {
    LogColour colour = kLogDefault;
    bool direct = false;
    std::string text;
};
using ImageLog = std::vector<LogPiece>;

// Emits the pieces in order: log texts as EmitLogText does, direct texts to standard output.
void EmitImageLog(bool windowMode, const ImageLog& log);
