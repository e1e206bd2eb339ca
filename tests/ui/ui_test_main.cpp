// The window-mode tests need an application object on the main thread; they run without a display.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/window_mode.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    UseClassicNumberAndTimeFormats();
    return RUN_ALL_TESTS();
}
