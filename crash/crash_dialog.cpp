/*
 * Shows a crash report in a modal window of fixed size and turns the user's choice into a return
 * code. RunCrashDialog creates the application object before the window, since Qt widgets need
 * one, and then runs the window's event loop. The constructor places the controls through
 * DialogUnits, which scales with the dialog's font, and fills the view from ViewText. Both buttons
 * end the loop through done(), whose argument becomes the result of exec().
 */
#include "crash/crash_dialog.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace crash {
namespace {

// Dialog units: a quarter of the average character width across, an eighth of its height down.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) : metrics_(font) {}
    // Multiplying before the integer division keeps the precision: with an average width of 7
    // pixels, X(5) is 35 / 4 = 8, while 7 / 4 first would give 5.
    int X(int units) const { return units * metrics_.averageCharWidth() / 4; }
    int Y(int units) const { return units * metrics_.height() / 8; }
    QRect Rect(int x, int y, int width, int height) const { return QRect(X(x), Y(y), X(width), Y(height)); }

private:
    QFontMetrics metrics_;
};

QString ViewText(const std::string& report) {
    QString text = QString::fromLocal8Bit(report.data(), static_cast<qsizetype>(report.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

}  // namespace

CrashDialog::CrashDialog(const std::string& report, bool debugEnabled)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
    setWindowTitle(QStringLiteral("KVNTexkiln : Error"));
    setWindowModality(Qt::ApplicationModal);
    const DialogUnits units(font());
    setFixedSize(units.X(400), units.Y(200));

    quit_ = new QPushButton(QStringLiteral("&Quit"), this);
    quit_->setGeometry(units.Rect(5, 5, 50, 15));
    quit_->setDefault(true);
    connect(quit_, &QPushButton::clicked, this, [this] { done(kCrashDialogQuit); });

    debug_ = new QPushButton(QStringLiteral("&Debug"), this);
    debug_->setGeometry(units.Rect(170, 5, 50, 15));
    debug_->setEnabled(debugEnabled);
    connect(debug_, &QPushButton::clicked, this, [this] { done(kCrashDialogDebug); });

    view_ = new QPlainTextEdit(this);
    view_->setGeometry(units.Rect(5, 25, 390, 170));
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setPlainText(ViewText(report));

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // rect() has the size fixed above, so the corner of the centred copy is the window's
        // position. Without a primary screen the window system chooses the place.
        QRect frame = rect();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

int RunCrashDialog(const std::string& report, bool debugEnabled) {
    // QApplication keeps references to argc and argv for its lifetime and may change them, so they
    // are static and writable.
    static int argc = 1;
    static char name[] = "texkiln";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    CrashDialog dialog(report, debugEnabled);
    const int choice = dialog.exec();
    return choice == kCrashDialogDebug ? kCrashDialogDebug : kCrashDialogQuit;
}

}  // namespace crash
