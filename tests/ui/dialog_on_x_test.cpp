// The dialog on an X server of its own (Xvfb), as a user sees it: after a run of two passes, a
// picture of the X screen (what the server shows, not a grab the widget paints for it) has the
// progress bar under the log, filled from end to end with the count written in it, the log above it
// and the final message below. The picture stays in the build folder (ui-screenshots/dialog-on-x.png)
// for a person to look at. The application is made once Xvfb runs, so listing the tests needs none.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/support/xvfb.h"
#include "ui/window_mode.h"
#include "ui_test_support.h"

namespace {

// Xvfb and the application on it, for the whole program; no display: the tests skip.
class OnX : public ::testing::Environment {
public:
    void SetUp() override {
        server_ = std::make_unique<testsupport::Xvfb>();
        if (server_->display().empty()) return;
        for (const auto& [name, value] : testsupport::OnDisplay(server_->display())) {
            value.empty() ? unsetenv(name.c_str()) : setenv(name.c_str(), value.c_str(), 1);
        }
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "test_ui_on_x";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
        application_->setQuitOnLastWindowClosed(false);
        UseClassicNumberAndTimeFormats();
    }
    void TearDown() override {
        application_.reset();
        server_.reset();
    }
    static bool Ready() { return QApplication::instance() != nullptr; }

private:
    std::unique_ptr<testsupport::Xvfb> server_;
    std::unique_ptr<QApplication> application_;
};

std::string Tga(int width, int height) {
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = static_cast<char>(width);
    bytes[14] = static_cast<char>(height);
    bytes[16] = 32;
    bytes[17] = 0x28;
    for (int i = 0; i < width * height; ++i) bytes += std::string{char(i * 9), char(i * 5), char(200), char(255)};
    return bytes;
}

class DialogOnX : public uitest::DialogTest {
protected:
    void SetUp() override {
        if (!OnX::Ready()) GTEST_SKIP() << "no Xvfb on this machine";
    }
};

TEST_F(DialogOnX, AfterARunTheScreenShowsTheBarFullUnderTheLog) {
    const std::string first = temp / "first", second = temp / "second";
    for (const char* name : {"a.tga", "b.tga", "sub/c.tga"}) testsupport::WriteFile(first + "/" + name, Tga(8, 8));
    testsupport::WriteFile(first + "/broken.tga", "not an image");
    testsupport::WriteFile(second + "/d.tga", Tga(16, 8));
    testsupport::WriteFile(temp / "rules.cfg", "[__DEFAULT_KVNDXTOPTIONS__]\n");
    CMainDlg dialog(&prompts);
    dialog.InputDir1 = first;
    dialog.InputDir2 = second;
    dialog.RulesFile = temp / "rules.cfg";
    dialog.OutputDir = temp / "out";
    dialog.UseSecondDir = true;
    dialog.RefreshControls();
    dialog.UpdateEnabling(true, true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(uitest::Control<QPushButton>(&dialog, 1005), Qt::LeftButton);
    const QLabel* status = dialog.findChild<QLabel*>("statusArea");
    ASSERT_TRUE(uitest::WaitUntil([&] { return status->text() == "Done. Go look at the output files."; }));
    const QProgressBar* bar = dialog.findChild<QProgressBar*>("progressBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text().toStdString(), "5 of 5 images, 1 error");
    // Let the server show what the dialog painted last.
    QTest::qWait(300);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QImage shot = screen->grabWindow(0).toImage();
    ASSERT_FALSE(shot.isNull());
    const std::filesystem::path shots = std::filesystem::path(TEXKILN_BINARY_DIR) / "ui-screenshots";
    std::filesystem::create_directories(shots);
    shot.save(QString::fromStdString((shots / "dialog-on-x.png").string()));

    // Where each part should be on the screen.
    const auto onScreen = [&](const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); };
    const QRect barArea = onScreen(bar), logArea = onScreen(dialog.logView.control()), statusArea = onScreen(status);
    ASSERT_TRUE(shot.rect().contains(barArea)) << "the bar is on the screen";
    EXPECT_GT(barArea.top(), logArea.bottom());
    EXPECT_GT(statusArea.top(), barArea.bottom());
    // Filled from end to end: along its middle line, past the text, one colour, not the dialog's.
    const int y = barArea.center().y();
    const QColor fill = shot.pixelColor(barArea.left() + barArea.width() / 20, y);
    const QColor background = shot.pixelColor(barArea.left() + barArea.width() / 20, barArea.top() - 1);
    EXPECT_NE(fill, background) << "the bar shows a fill";
    for (int x = barArea.left() + barArea.width() / 20; x < barArea.left() + barArea.width() / 4; ++x) {
        ASSERT_EQ(shot.pixelColor(x, y), fill) << "at " << x - barArea.left();
        ASSERT_EQ(shot.pixelColor(barArea.right() - (x - barArea.left()), y), fill) << "at " << barArea.right() - x;
    }
    // The count written across its middle, the final message in the status area, text in the log.
    const auto inked = [&](const QRect& area, const QColor& paper) {
        int n = 0;
        for (int yy = area.top(); yy <= area.bottom(); ++yy) {
            for (int x = area.left(); x <= area.right(); ++x) n += shot.pixelColor(x, yy) != paper;
        }
        return n;
    };
    const QRect middle(barArea.center().x() - barArea.width() / 8, barArea.top() + 2, barArea.width() / 4, barArea.height() - 4);
    EXPECT_GT(inked(middle, fill), 20) << "the count in the bar";
    EXPECT_GT(inked(statusArea, shot.pixelColor(statusArea.right() - 1, statusArea.center().y())), 20) << "the message";
    const QRect logInside = logArea.adjusted(4, 4, -20, -4);
    EXPECT_GT(inked(logInside, shot.pixelColor(logInside.right() - 1, logInside.bottom() - 1)), 200) << "the log's text";
}

}  // namespace

// The X platform opens libdbus's connection, which that library keeps to the process's end; the
// leak checker of the sanitizer build is told so (the symbol goes unused elsewhere).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new OnX);
    return RUN_ALL_TESTS();
}
