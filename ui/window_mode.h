// Window mode: the program started without arguments shows the main dialog until it is closed.
// Only this creates a QApplication; command-line mode never needs a display.
#pragma once

// Runs the dialog in an application of its own until it is closed, and returns 0. The caller has
// made sure there is a display to show it on (crash::DisplayAvailable).
int RunWindowMode();

// Called right after the application object exists: Qt adopts the user's locale for the C
// library, but the conversion log and the rules reader format and parse numbers the classic way,
// and the log's time stamps use the classic day and month names.
void UseClassicNumberAndTimeFormats();
