// The module's side of app/window_module.h.
#include <QApplication>
#include <QMessageBox>

#include "app/window_module.h"
#include "crash/crash_dialog.h"
#include "ui/window_mode.h"

namespace {

void ShowError(const std::string& text) {
    // QApplication keeps references to argc and argv for its whole life, so they are static and
    // not temporaries.
    static int argc = 1;
    static char name[] = "texkiln";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromLocal8Bit(text.c_str()));
    box.exec();
}

}  // namespace

// C linkage keeps the name unmangled, so dlsym can find it. The table is static because the caller
// keeps the pointer.
extern "C" __attribute__((visibility("default"))) const WindowModule* texkiln_window_module() {
    static const WindowModule module{RunWindowMode, crash::RunCrashDialog, ShowError};
    return &module;
}
