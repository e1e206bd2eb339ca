// The error dialog as a widget (offscreen), and end to end: a failing process under a real X
// server (Xvfb) shows it and "&Quit" ends that process with status 0; with a display that cannot
// be reached the process still reports and ends with its failure status.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "crash/crash_dialog.h"
#include "tests/crash/report_text.h"
#include "tests/support/child_process.h"
#include "tests/support/xvfb.h"

namespace {

const std::string kReport = "---- KVNTexkiln Log File ----\r\nMessage :  Exception\r\n\r\nCall stack:\r\n";

TEST(CrashDialogWidget, ShowsTheReportReadOnlyInAFixedFont) {
    crash::CrashDialog dialog(kReport, false);
    EXPECT_EQ(dialog.windowTitle(), "KVNTexkiln : Error");
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
    EXPECT_EQ(dialog.quitButton()->text(), "&Quit");
    EXPECT_EQ(dialog.debugButton()->text(), "&Debug");
    EXPECT_TRUE(dialog.quitButton()->isEnabled());
    EXPECT_FALSE(dialog.debugButton()->isEnabled());
    QPlainTextEdit* view = dialog.reportView();
    EXPECT_EQ(view->toPlainText().toStdString(), "---- KVNTexkiln Log File ----\nMessage :  Exception\n\nCall stack:\n");
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(view->lineWrapMode(), QPlainTextEdit::NoWrap);
    // Every character as wide as any other (fontconfig does not always flag such fonts as fixed).
    const QFontMetrics metrics(view->font());
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('.')), metrics.horizontalAdvance(QLatin1Char('M')));
    // The template's layout: Quit at the top left, Debug further right, the report below both.
    EXPECT_LT(dialog.quitButton()->x(), dialog.debugButton()->x());
    EXPECT_EQ(dialog.quitButton()->y(), dialog.debugButton()->y());
    EXPECT_GT(view->y(), dialog.quitButton()->geometry().bottom());
    EXPECT_GT(dialog.width(), dialog.height());
}

TEST(CrashDialogWidget, ChoicesEndTheDialogWithTheirIdentifiers) {
    struct Row {
        const char* name;
        bool debugEnabled;
        std::function<void(crash::CrashDialog&)> act;
        int result;
    };
    const Row rows[] = {
        // name              debug  action                                                              result
        {"Quit clicked",     false, [](crash::CrashDialog& d) { QTest::mouseClick(d.quitButton(), Qt::LeftButton); }, 2},
        {"Escape",           false, [](crash::CrashDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },               2},
        {"closed",           false, [](crash::CrashDialog& d) { d.close(); },                                        2},
        {"Debug disabled",   false, [](crash::CrashDialog& d) { QTest::mouseClick(d.debugButton(), Qt::LeftButton); }, -1},
        {"Debug clicked",    true,  [](crash::CrashDialog& d) { QTest::mouseClick(d.debugButton(), Qt::LeftButton); }, 5},
    };
    for (const Row& row : rows) {
        crash::CrashDialog dialog(kReport, row.debugEnabled);
        dialog.open();
        row.act(dialog);
        if (row.result < 0) {
            EXPECT_TRUE(dialog.isVisible()) << row.name;
        } else {
            EXPECT_FALSE(dialog.isVisible()) << row.name;
            EXPECT_EQ(dialog.result(), row.result) << row.name;
        }
    }
}

std::string VictimPath() {
    char resolved[PATH_MAX];
    return ::realpath(CRASH_VICTIM, resolved) != nullptr ? resolved : CRASH_VICTIM;
}

TEST(CrashDialogShown, AnUnreachableDisplayStillEndsInTheFailureStatus) {
    const testsupport::ChildResult result =
        testsupport::RunChild({VictimPath(), "main-null-write"}, testsupport::WithEnvironment(testsupport::OnDisplay(":4093")));
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 139);
    const crashtest::EchoedReport echo = crashtest::SplitEcho(result.out);
    EXPECT_TRUE(echo.wellFormed);
    EXPECT_NE(echo.text.find("Call stack:"), std::string::npos);
}

TEST(CrashDialogShown, QuitEndsTheFailingProcessWithStatusZero) {
    testsupport::Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb on this machine";
    std::atomic<bool> finished{false};
    bool pressed = false;
    std::thread user([&] { pressed = testsupport::PressEscapeInWindow(server.display(), "KVNTexkiln : Error", finished); });
    const testsupport::ChildResult result = testsupport::RunChild(
        {VictimPath(), "worker-null-write"}, testsupport::WithEnvironment(testsupport::OnDisplay(server.display())),
        std::chrono::seconds(30));
    finished = true;
    user.join();
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    const crashtest::EchoedReport echo = crashtest::SplitEcho(result.out);
    EXPECT_TRUE(echo.wellFormed);
    EXPECT_NE(echo.text.find("Message :  Unhandled Exception\r\n"), std::string::npos);
}

}  // namespace

// The widget tests need an application object on the main thread; they run without a display.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
