// Log colours (COLORREF, 0x00BBGGRR) and the window-mode log target. In command-line mode the log
// goes to standard output without colours; in window mode each text goes to the target installed
// here by the front end (the dialog's log view), which must accept calls from the job's thread.
#pragma once

#include <cstdint>

using LogColour = uint32_t;

constexpr LogColour kLogDefault = 0x00000000;
constexpr LogColour kLogRed = 0x000000FF;     // RGB(255, 0, 0): failures
constexpr LogColour kLogGreen = 0x0020E020;   // RGB(32, 224, 32): up to date, done
constexpr LogColour kLogYellow = 0x0028C8C8;  // RGB(200, 200, 40): ruled out, warnings
constexpr LogColour kLogBlue = 0x00C82020;    // RGB(32, 32, 200): rule comments

using WindowLogTarget = void (*)(const char* text, LogColour colour);
void SetWindowLogTarget(WindowLogTarget target);
WindowLogTarget GetWindowLogTarget();
