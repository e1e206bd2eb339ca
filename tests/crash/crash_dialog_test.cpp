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
#include <xcb/xcb.h>

#include "crash/crash_dialog.h"
#include "tests/crash/report_text.h"
#include "tests/crash/run_process.h"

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

std::vector<std::string> DisplayEnvironment(const std::string& display) {
    return crashtest::EnvironmentWith({{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
}

TEST(CrashDialogShown, AnUnreachableDisplayStillEndsInTheFailureStatus) {
    const crashtest::ProcessResult result =
        crashtest::RunProcess({VictimPath(), "main-null-write"}, DisplayEnvironment(":4093"));
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 139);
    const crashtest::EchoedReport echo = crashtest::SplitEcho(result.out);
    EXPECT_TRUE(echo.wellFormed);
    EXPECT_NE(echo.text.find("Call stack:"), std::string::npos);
}

// An X server of our own on a free display number.
class Xvfb {
public:
    // Xvfb picks a free display itself; when several servers start at once, one may lose the race
    // for a display and give up, so a few attempts are made.
    Xvfb() {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
        for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
            Start();
            if (!display_.empty() && !Reachable()) Stop();
        }
    }
    ~Xvfb() { Stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }

private:
    bool Reachable() const {
        xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
        const bool ok = !xcb_connection_has_error(connection);
        xcb_disconnect(connection);
        return ok;
    }

    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        display_.clear();
    }

    void Start() {
        int numbers[2];
        if (::pipe(numbers) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(numbers[0]);
            const std::string fd = std::to_string(numbers[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                    "1024x768x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(numbers[1]);
        char text[32] = {};
        ssize_t n;
        do {
            n = ::read(numbers[0], text, sizeof text - 1);
        } while (n < 0 && errno == EINTR);
        ::close(numbers[0]);
        if (n > 0 && text[0] >= '0' && text[0] <= '9') {
            display_ = ":" + std::string(text, static_cast<size_t>(n - (text[n - 1] == '\n' ? 1 : 0)));
        } else {
            Stop();
        }
    }

    pid_t pid_ = -1;
    std::string display_;
};

std::string WindowName(xcb_connection_t* connection, xcb_window_t window) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    if (reply == nullptr) return "";
    std::string name(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return name;
}

xcb_window_t FindWindow(xcb_connection_t* connection, xcb_window_t parent, const std::string& title) {
    if (WindowName(connection, parent) == title) return parent;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr);
    if (tree == nullptr) return 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    xcb_window_t found = 0;
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
        found = FindWindow(connection, children[i], title);
    }
    std::free(tree);
    return found;
}

// Waits for the error dialog on display and presses Escape in it until the failing process has
// ended (a window can exist before it takes keys, so one early press may be lost); false if it
// never appeared.
bool PressEscapeInTheDialog(const std::string& display, const std::atomic<bool>& giveUp) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) return false;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    bool pressed = false;
    for (int attempt = 0; attempt < 300 && !giveUp; ++attempt) {
        const xcb_window_t dialog = FindWindow(connection, screen->root, "KVNTexkiln : Error");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (dialog == 0) continue;
        constexpr uint8_t kEscapeKeycode = 9;
        for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t key{};
            key.response_type = type;
            key.detail = kEscapeKeycode;
            key.root = screen->root;
            key.event = dialog;
            key.same_screen = 1;
            xcb_send_event(connection, 1, dialog, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char*>(&key));
        }
        xcb_flush(connection);
        pressed = true;
    }
    xcb_disconnect(connection);
    return pressed;
}

TEST(CrashDialogShown, QuitEndsTheFailingProcessWithStatusZero) {
    Xvfb server;
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb on this machine";
    std::atomic<bool> finished{false};
    bool pressed = false;
    std::thread user([&] { pressed = PressEscapeInTheDialog(server.display(), finished); });
    const crashtest::ProcessResult result = crashtest::RunProcess(
        {VictimPath(), "worker-null-write"}, DisplayEnvironment(server.display()), std::chrono::seconds(30));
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
