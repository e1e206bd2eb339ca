#include "ui/window_mode.h"

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/main_dlg.h"

namespace {

// A window needs a screen someone looks at. The offscreen and minimal platforms draw nowhere: a
// dialog there would wait for a click that can never come.
bool HaveDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && platform[0]) {
        std::string name(platform, std::strcspn(platform, ":"));
        return name != "offscreen" && name != "minimal";
    }
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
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
        return 0;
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
