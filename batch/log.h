// Log colours (COLORREF, 0x00BBGGRR) and where the job's log texts go. In command-line mode a text
// goes to standard output unchanged (no colour, nothing added) and is flushed at once, so a person
// watching sees each image as it is treated; with a capture buffer installed it is appended there
// instead (a worker process hands its log back that way; tests read it). In window mode each text
// goes to the target installed by the front end (the dialog's log view), which must accept calls
// from the job's thread; without a target window-mode texts fall back to the command-line route.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Delivers one finished text to the window target (windowMode) or to capture / standard output.
void EmitLogText(bool windowMode, LogColour colour, std::string_view text);
