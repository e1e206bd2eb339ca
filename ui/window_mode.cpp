#include "ui/window_mode.h"

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "ui/main_dlg.h"

namespace {

bool HaveDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && value[0]) return true;
    }
    return false;
}

}  // namespace

void UseClassicNumberAndTimeFormats() {
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_TIME, "C");
}

int RunWindowMode() {
    if (!HaveDisplay()) {
        std::fputs("No display to show the window on: give three paths to run from the command line.\n", stderr);
        return 1;
    }
    static int argc = 1;
    static char name[] = "texkiln";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    UseClassicNumberAndTimeFormats();
    CMainDlg dialog;
    dialog.RunModal();
    return 0;
}
