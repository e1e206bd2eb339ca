// The error dialog of a crash report: caption "KVNTexkiln : Error", "&Quit" and "&Debug" buttons
// ("&Debug" enabled only when a debugger is attached) and the report, read-only, in a fixed-pitch
// font. Laid out in the dialog units of the original template (400 x 200). Escape and the window
// manager's close both mean "&Quit". It runs in the report helper, never in the failing process.
#pragma once

#include <QDialog>
#include <string>

#include "crash/crash_reporter.h"

class QPlainTextEdit;
class QPushButton;

namespace crash {

class CrashDialog : public QDialog {
public:
    // report is the report text with "\r\n" line ends, as echoed.
    CrashDialog(const std::string& report, bool debugEnabled);

    QPushButton* quitButton() const { return quit_; }
    QPushButton* debugButton() const { return debug_; }
    QPlainTextEdit* reportView() const { return view_; }

    void reject() override { done(kCrashDialogQuit); }

private:
    QPushButton* quit_;
    QPushButton* debug_;
    QPlainTextEdit* view_;
};

// Creates the application object, shows the dialog modally and returns kCrashDialogQuit or
// kCrashDialogDebug. A CrashDialogRunner.
int RunCrashDialog(const std::string& report, bool debugEnabled);

}  // namespace crash
