/*
 * Creates the Qt application, then sets the number and time formats, then runs the dialog and
 * turns an interrupt into the exit status.
 */
#include "ui/window_mode.h"

#include <QApplication>
#include <clocale>

#include "platform/interrupt.h"
#include "ui/main_dlg.h"

void UseClassicNumberAndTimeFormats() {
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "C");
}

int RunWindowMode() {
    // QApplication keeps referring to these, so they must outlive it.
    static int argc = 1;
    static char name[] = "texkiln";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    UseClassicNumberAndTimeFormats();
    CMainDlg dialog;
    dialog.RunModal();
    const int interrupt = platform::InterruptSignal();
    // Interrupt 2 gives status 130.
    return interrupt > 0 ? 128 + interrupt : 0;
}
