// The dialog's controls, their layout and enabling, the pickers, "Load Opts" / "Save Opts", "Go" /
// "Stop" and the close request.
#include "ui/main_dlg.h"

#include "platform/interrupt.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <map>

namespace {

// The live dialog, or null before the constructor stores it and after the destructor clears it.
// Atomic, so another thread may read it through Instance.
std::atomic<CMainDlg*> g_mainDlg{nullptr};

enum class ControlKind { Heading, Button, PathLabel, CheckBox, DefaultButton, LogView };

// The controls in tab order, placed in dialog units (a quarter of the font's average character
// width across, an eighth of its height down). Id 0 marks a heading nothing refers to.
struct ControlSpec {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, width, height;
};

// The ids tie this table to the rest of the file: CreateControls looks up its members by them, and
// PlaceControls finds the widgets again by the object name made from them. An id changed here must
// change in both places and in kRightColumn.
constexpr ControlSpec kControls[] = {
    {0, ControlKind::Heading, "Input Dir 1:", 5, 5, 80, 8},
    {1001, ControlKind::Button, "Edit", 5, 15, 40, 12},
    {1006, ControlKind::PathLabel, "", 52, 17, 260, 8},
    {0, ControlKind::Heading, "Input Dir 2:", 5, 30, 80, 8},
    {1002, ControlKind::Button, "Edit", 5, 40, 40, 12},
    {1007, ControlKind::PathLabel, "", 52, 42, 260, 8},
    {0, ControlKind::Heading, "Rules File:", 5, 55, 80, 8},
    {1004, ControlKind::Button, "Edit", 5, 65, 40, 12},
    {1014, ControlKind::PathLabel, "", 52, 67, 260, 8},
    {0, ControlKind::Heading, "Output Dir:", 5, 80, 80, 8},
    {1003, ControlKind::Button, "Edit", 5, 90, 40, 12},
    {1011, ControlKind::PathLabel, "", 52, 92, 260, 8},
    {1008, ControlKind::Button, "Load Opts", 345, 5, 50, 10},
    {1015, ControlKind::Button, "Save Opts", 345, 15, 50, 10},
    {1010, ControlKind::Heading, "Options:", 310, 35, 90, 91},
    {1013, ControlKind::CheckBox, "Preserve Hierarchy", 315, 45, 80, 10},
    {1000, ControlKind::CheckBox, "Date Check", 315, 60, 80, 10},
    {1016, ControlKind::CheckBox, "Use 2nd Input Dir", 315, 70, 80, 10},
    {1005, ControlKind::DefaultButton, "Go", 330, 90, 60, 15},
    {1012, ControlKind::LogView, "", 5, 105, 390, 150},
};
constexpr int kDialogWidth = 400;
constexpr int kDialogHeight = 272;

// After a size change the right-hand column keeps its distance from the right edge. Measured in
// pixels of a font whose dialog base units are 6 x 13, and scaled to the font in use.
struct RightAnchored {
    int id;
    // fromRight runs from the dialog's right edge to the widget's left side, so 85 with a width of
    // 75 leaves a margin of 10.
    int fromRight, y, width, height;
};
// Each id must belong to a row of kControls, as PlaceControls uses the widget it finds without a
// check.
constexpr RightAnchored kRightColumn[] = {
    {1008, 85, 8, 75, 15},   {1015, 85, 23, 75, 15},  {1010, 130, 53, 120, 15}, {1013, 130, 68, 120, 15},
    {1000, 130, 83, 120, 15}, {1016, 130, 98, 120, 15}, {1005, 100, 145, 90, 23},
};
constexpr int kLogLeft = 10, kLogTop = 180, kLogRightMargin = 10, kLogBottomMargin = 10;
constexpr double kReferenceBaseX = 6.0, kReferenceBaseY = 13.0;
// The smallest client area, in the same reference pixels: the right-hand column clear of the path
// labels, a few lines of log.
constexpr int kMinimumWidth = 600, kMinimumHeight = 250;

struct BaseUnits {
    double x, y;
};

BaseUnits DialogBaseUnits(const QFont& font) {
    QFontMetrics metrics(font);
    int alphabet = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Dividing the width of 52 letters by 26 gives twice the average, and (n + 1) / 2 rounds the
    // half: 312 pixels give 12, then 6; 338 give 13, then 7.
    return {static_cast<double>((alphabet / 26 + 1) / 2), static_cast<double>(metrics.height())};
}

QRect FromDialogUnits(const BaseUnits& base, int x, int y, int width, int height) {
    // Adding 0.5 rounds to the nearest pixel. With base units of 6 x 13, a 40 x 12 button becomes
    // 60 wide, and 19.5 rounded up to 20 high.
    auto across = [&](int units) { return static_cast<int>(units * base.x / 4 + 0.5); };
    auto down = [&](int units) { return static_cast<int>(units * base.y / 8 + 0.5); };
    return QRect(across(x), down(y), across(width), down(height));
}

FileRequest OptionsFileRequest(FileRequest::Kind kind, const std::string& optsIniFile) {
    FileRequest request;
    request.kind = kind;
    request.filters = {"Ini Files (*.ini)", "All files (*)"};
    // The starting path is clipped to the longest text a setting may have; a shorter one passes
    // whole.
    request.initialPath = optsIniFile.substr(0, kMaxSettingText);
    request.defaultSuffix = "ini";
    return request;
}

}  // namespace

CMainDlg* CMainDlg::Instance() { return g_mainDlg.load(); }

CMainDlg::CMainDlg(UserPrompts* givenPrompts)
    : conversion(logView, PreserveHierarchy, DateCheck, UseSecondDir, [this] { RunEnded(); }) {
    // prompts points at whichever object is in use. One that was passed in stays the caller's and
    // must outlive the dialog; only the fallback is owned here.
    if (givenPrompts) {
        prompts = givenPrompts;
    } else {
        ownPrompts = std::make_unique<QtUserPrompts>();
        prompts = ownPrompts.get();
    }
    g_mainDlg.store(this);
    // The settings are read before any control exists; RefreshControls copies them into the labels
    // and boxes further down.
    TakeSettings(ReadSettingsFile());

    setWindowTitle("KVN Texkiln");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    QIcon icon;
    for (const char* file : {":/icons/texkiln_16.png", ":/icons/texkiln_32.png", ":/icons/texkiln_64.png"})
        icon.addFile(file);
    setWindowIcon(icon);

    // The bar and the status area are made before CreateControls sizes the dialog, because
    // PlaceControls, which runs on every resize event, uses both.
    progressBar = new QProgressBar(this);
    progressBar->setObjectName("progressBar");
    progressBar->setTextVisible(true);
    progressBar->setValue(0);
    progressBar->setFormat("");
    statusArea = new QLabel(this);
    statusArea->setObjectName("statusArea");
    progressTimer = new QTimer(this);
    progressTimer->setInterval(100);
    connect(progressTimer, &QTimer::timeout, this, &CMainDlg::ShowProgress);
    setAcceptDrops(true);
    CreateControls();
    // Attached only now because CreateControls makes the text control the log writes to.
    logView.Attach(logControl);
    RefreshControls();
    UpdateEnabling(true, true);
    CentreOnScreen();
    // An interrupt arrives as a readable descriptor, which turns it into an ordinary close on the
    // dialog's thread, with the same saving of settings and the same wait for a run as the user's
    // own close.
    if (platform::InterruptFd() >= 0) {
        interruptWatch = new QSocketNotifier(platform::InterruptFd(), QSocketNotifier::Read, this);
        connect(interruptWatch, &QSocketNotifier::activated, this, [this] {
            // The handler does not read the descriptor, so it stays readable and the notifier
            // would fire again and again if left on.
            interruptWatch->setEnabled(false);
            close();
        });
    }
}

CMainDlg::~CMainDlg() {
    // The worker writes to logView: end it while the view is there.
    conversion.StopAndWait();
    // Cleared after the worker has ended, so anything on that thread asking for Instance during
    // the wait would still get the dialog.
    g_mainDlg.store(nullptr);
}

void CMainDlg::RunModal() {
    show();
    // A loop of its own holds the caller here until the finished signal, which done(0) in
    // FinishClose sends.
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

void CMainDlg::CreateControls() {
    BaseUnits base = DialogBaseUnits(font());
    std::map<int, QWidget*> byId;
    QWidget* previousInTabOrder = nullptr;
    for (const ControlSpec& spec : kControls) {
        QWidget* widget = nullptr;
        switch (spec.kind) {
            case ControlKind::Heading:
            case ControlKind::PathLabel: {
                auto* label = new QLabel(spec.text, this);
                label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                widget = label;
                break;
            }
            case ControlKind::Button:
            case ControlKind::DefaultButton: {
                auto* button = new QPushButton(spec.text, this);
                button->setDefault(spec.kind == ControlKind::DefaultButton);
                widget = button;
                break;
            }
            case ControlKind::CheckBox:
                widget = new QCheckBox(spec.text, this);
                break;
            case ControlKind::LogView:
                widget = new QTextEdit(this);
                widget->setFocusPolicy(Qt::StrongFocus);
                break;
        }
        widget->setGeometry(FromDialogUnits(base, spec.x, spec.y, spec.width, spec.height));
        // Headings with id 0 get no name and stay where they are put here. "Options:" has an id
        // because it moves with the right-hand column.
        if (spec.id != 0) {
            widget->setObjectName(QString("control%1").arg(spec.id));
            byId[spec.id] = widget;
        }
        // Labels take no focus and are passed over, so the Tab key follows the order of the rows
        // in kControls.
        if (widget->focusPolicy() != Qt::NoFocus) {
            if (previousInTabOrder) setTabOrder(previousInTabOrder, widget);
            previousInTabOrder = widget;
        }
    }
    resize(FromDialogUnits(base, 0, 0, kDialogWidth, kDialogHeight).size());
    // The reference pixels are scaled to the font: with a base unit 8 wide, 600 becomes 600 * 8 /
    // 6 = 800.
    setMinimumSize(static_cast<int>(kMinimumWidth * base.x / kReferenceBaseX + 0.5),
                   static_cast<int>(kMinimumHeight * base.y / kReferenceBaseY + 0.5));

    // These lookups catch a table that no longer fits: at throws for an id that is not there, and
    // qobject_cast gives null for a widget of another kind.
    auto button = [&](int id) { return qobject_cast<QPushButton*>(byId.at(id)); };
    auto label = [&](int id) { return qobject_cast<QLabel*>(byId.at(id)); };
    auto checkBox = [&](int id) { return qobject_cast<QCheckBox*>(byId.at(id)); };
    editInputDir1 = button(1001);
    editInputDir2 = button(1002);
    editRulesFile = button(1004);
    editOutputDir = button(1003);
    goButton = button(1005);
    loadOpts = button(1008);
    saveOpts = button(1015);
    optionsHeading = label(1010);
    preserveHierarchyBox = checkBox(1013);
    dateCheckBox = checkBox(1000);
    useSecondDirBox = checkBox(1016);
    inputDir1Label = label(1006);
    inputDir2Label = label(1007);
    rulesFileLabel = label(1014);
    outputDirLabel = label(1011);
    logControl = qobject_cast<QTextEdit*>(byId.at(1012));

    // The button hands over the address of its setting, so one PickFolder serves all three folders
    // and writes the choice straight into the member.
    connect(editInputDir1, &QPushButton::clicked, this, [this] { PickFolder(&InputDir1, "Pick Input Directory 1"); });
    connect(editInputDir2, &QPushButton::clicked, this, [this] { PickFolder(&InputDir2, "Pick Input Directory 2"); });
    connect(editOutputDir, &QPushButton::clicked, this, [this] { PickFolder(&OutputDir, "Pick Output Directory"); });
    connect(editRulesFile, &QPushButton::clicked, this, &CMainDlg::PickRulesFile);
    // clicked is sent for the user's clicks but not for setChecked, so RefreshControls can set the
    // boxes without coming back into these handlers. The switches are atomic because a running
    // worker reads them at the start of a pass.
    connect(preserveHierarchyBox, &QCheckBox::clicked, this, [this](bool checked) { PreserveHierarchy = checked; });
    connect(dateCheckBox, &QCheckBox::clicked, this, [this](bool checked) {
        DateCheck = checked;
        UpdateEnabling(!conversion.IsRunning(), true);
    });
    connect(useSecondDirBox, &QCheckBox::clicked, this, [this](bool checked) {
        UseSecondDir = checked;
        // During a run this passes false, so ticking the box then changes the switch but keeps the
        // second folder's picker off until RunEnded.
        UpdateEnabling(!conversion.IsRunning(), true);
    });
    connect(goButton, &QPushButton::clicked, this, &CMainDlg::GoOrStop);
    connect(loadOpts, &QPushButton::clicked, this, &CMainDlg::LoadOptionsFile);
    connect(saveOpts, &QPushButton::clicked, this, &CMainDlg::SaveOptionsFile);
}

void CMainDlg::PlaceControls() {
    BaseUnits base = DialogBaseUnits(font());
    // Both factors are 1 for a 6 x 13 font. There a dialog 600 wide puts the Go button at 600 -
    // 100 = 500, and its width of 90 leaves 10 at the right.
    double sx = base.x / kReferenceBaseX, sy = base.y / kReferenceBaseY;
    auto across = [sx](int pixels) { return static_cast<int>(pixels * sx + 0.5); };
    auto down = [sy](int pixels) { return static_cast<int>(pixels * sy + 0.5); };
    int w = width(), h = height();
    for (const RightAnchored& place : kRightColumn) {
        QWidget* widget = findChild<QWidget*>(QString("control%1").arg(place.id), Qt::FindDirectChildrenOnly);
        widget->setGeometry(w - across(place.fromRight), down(place.y), across(place.width), down(place.height));
    }
    // The progress bar and the status area take the log's foot.
    const int barHeight = progressBar->sizeHint().height(), statusHeight = statusArea->sizeHint().height();
    // The 4 is the two gaps of 2 pixels, above and below the bar. Log top, log, gap, bar, gap,
    // status line and bottom margin add up to h exactly, so a change to one gap must be made here
    // and in the geometries below.
    const int logHeight = h - down(kLogTop + kLogBottomMargin) - barHeight - statusHeight - 4;
    logControl->setGeometry(across(kLogLeft), down(kLogTop), w - across(kLogLeft + kLogRightMargin), logHeight);
    progressBar->setGeometry(across(kLogLeft), down(kLogTop) + logHeight + 2, w - across(kLogLeft + kLogRightMargin),
                             barHeight);
    statusArea->setGeometry(across(kLogLeft), down(kLogTop) + logHeight + 2 + barHeight + 2,
                            w - across(kLogLeft + kLogRightMargin), statusHeight);
}

void CMainDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceControls();
}

void CMainDlg::CentreOnScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(area.center());
    // QRect::right() is left + width - 1, hence the + 1: in an area from 0 to 999 a frame 400 wide
    // may start at 600 at most. The outer max wins when the frame is larger than the screen, so
    // its top left corner stays in view.
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
    move(frame.topLeft());
}

void CMainDlg::RefreshControls() {
    inputDir1Label->setText(QString::fromStdString(InputDir1));
    inputDir2Label->setText(QString::fromStdString(InputDir2));
    rulesFileLabel->setText(QString::fromStdString(RulesFile));
    outputDirLabel->setText(QString::fromStdString(OutputDir));
    // A path longer than its label is cut off on screen; the tooltip shows it whole.
    for (QLabel* label : {inputDir1Label, inputDir2Label, rulesFileLabel, outputDirLabel})
        label->setToolTip(label->text());
    preserveHierarchyBox->setChecked(PreserveHierarchy);
    dateCheckBox->setChecked(DateCheck);
    useSecondDirBox->setChecked(UseSecondDir);
}

// Works in two modes. With secondFolderOnly it sets just the second folder's button and label,
// which also depend on UseSecondDir. Without it, all pickers and the options buttons follow enable
// alone, so enabling that way must be followed by a call in the other mode. The Go button is left
// out because it serves as Stop during a run.
void CMainDlg::UpdateEnabling(bool enable, bool secondFolderOnly) {
    if (secondFolderOnly) {
        bool on = enable && UseSecondDir;
        editInputDir2->setEnabled(on);
        inputDir2Label->setEnabled(on);
        return;
    }
    for (QPushButton* button : {editInputDir1, editInputDir2, editRulesFile, editOutputDir, loadOpts, saveOpts})
        button->setEnabled(enable);
}

// A prompt belongs to whichever window of the program is active, and to the dialog when none is.
QWidget* CMainDlg::PromptOwner() { return QApplication::activeWindow() ? QApplication::activeWindow() : this; }

void CMainDlg::PickFolder(std::string* setting, const char* title) {
    std::optional<std::string> chosen = prompts->PickFolder(PromptOwner(), title, *setting);
    // A cancelled or empty choice leaves the setting as it was.
    if (!chosen || chosen->empty()) return;
    *setting = *chosen;
    RefreshControls();
}

void CMainDlg::PickRulesFile() {
    FileRequest request;
    request.kind = FileRequest::Kind::Open;
    request.filters = {"Config files (*.cfg)", "All files (*)"};
    request.initialPath = RulesFile.substr(0, kMaxSettingText);
    request.defaultSuffix = "cfg";
    std::optional<std::string> chosen = prompts->PickFile(PromptOwner(), request);
    if (!chosen) return;
    RulesFile = *chosen;
    RefreshControls();
}

Settings CMainDlg::CurrentSettings() const {
    // The values are matched to the members of Settings by position, so this order must follow its
    // declaration.
    return {InputDir1, InputDir2, RulesFile, OutputDir, OptsIniFile, PreserveHierarchy, DateCheck, UseSecondDir};
}

// Changes only the stored values; a caller with controls on screen must call RefreshControls, and
// UpdateEnabling for the second folder, to show them.
void CMainDlg::TakeSettings(const Settings& settings) {
    InputDir1 = settings.InputDir1;
    InputDir2 = settings.InputDir2;
    RulesFile = settings.RulesFile;
    OutputDir = settings.OutputDir;
    OptsIniFile = settings.OptsIniFile;
    PreserveHierarchy = settings.PreserveHierarchy;
    DateCheck = settings.DateCheck;
    UseSecondDir = settings.UseSecondDir;
}

void CMainDlg::LoadOptionsFile() {
    std::optional<std::string> chosen =
        prompts->PickFile(PromptOwner(), OptionsFileRequest(FileRequest::Kind::Open, OptsIniFile));
    if (!chosen) {
        RefreshControls();
        UpdateEnabling(true, true);
        return;
    }
    OptsIniFile = *chosen;
    // Choosing a file to open makes its folder the current one, so relative paths in the options
    // file name places beside it.
    QDir::setCurrent(QFileInfo(QString::fromStdString(OptsIniFile)).absolutePath());
    // The file is read into a copy, so a failed read leaves the folders and switches in use
    // untouched. The copy is taken after OptsIniFile has changed, so TakeSettings does not bring
    // the old path back.
    Settings settings = CurrentSettings();
    if (!ReadOptionsFile(OptsIniFile, &settings)) {
        prompts->ShowError("Could not read in options", "INFO");
        return;
    }
    TakeSettings(settings);
    RefreshControls();
    UpdateEnabling(true, true);
}

void CMainDlg::SaveOptionsFile() {
    std::optional<std::string> chosen =
        prompts->PickFile(PromptOwner(), OptionsFileRequest(FileRequest::Kind::Save, OptsIniFile));
    if (!chosen) return;
    // Stored before the write, so the settings written out already name the new file; the choice
    // is kept even when the write fails.
    OptsIniFile = *chosen;
    if (!WriteOptionsFile(OptsIniFile, CurrentSettings())) prompts->ShowError("Could not write out options", "Error");
}

void CMainDlg::GoOrStop() {
    if (conversion.IsRunning()) {
        // Only asks: the button keeps saying "Stop" and the controls stay off until the run's
        // completion check calls RunEnded. Pressing again in between sets the same flag once more.
        conversion.RequestStop();
        return;
    }
    // On failure Start has already logged the reason, and nothing in the dialog has been changed
    // yet that would need undoing.
    if (!conversion.Start(InputDir1, InputDir2, RulesFile, OutputDir)) return;
    setCursor(Qt::BusyCursor);
    UpdateEnabling(false, false);
    goButton->setText("Stop");
    statusArea->clear();
    // Shows the counters just reset at once instead of leaving the last run's figures up until the
    // first tick.
    ShowProgress();
    progressTimer->start();
}

void CMainDlg::ShowProgress() {
    const WindowProgress& progress = conversion.Progress();
    // The worker keeps moving the counters, so each is read once and the bar and its text show the
    // same figures.
    const size_t listed = progress.listed, done = progress.done, errors = progress.errors;
    // Qt shows a range of 0 to 0 as a moving busy bar, so the maximum is at least 1 while nothing
    // is listed.
    progressBar->setMaximum(static_cast<int>(std::max<size_t>(listed, 1)));
    // The counters are read one after the other, so done may have run ahead of listed;
    // QProgressBar ignores a value above its maximum, and min keeps the bar moving.
    progressBar->setValue(static_cast<int>(std::min(done, listed)));
    progressBar->setFormat(QString("%1 of %2 images, %3 error%4").arg(done).arg(listed).arg(errors).arg(errors == 1 ? "" : "s"));
}

void CMainDlg::RunEnded() {
    unsetCursor();
    // The order matters: the first call turns on every picker, the second folder's included, and
    // the second puts that one back to what UseSecondDir says.
    UpdateEnabling(true, false);
    UpdateEnabling(true, true);
    goButton->setText("Go");
    // closeEvent put the close off until now. The dialog is going away, so the summary and the
    // final figures are left out.
    if (closePending) {
        FinishClose();
        return;
    }
    progressTimer->stop();
    // The last tick may be up to 100 ms old, so the final counts are drawn once more after the
    // timer stops.
    ShowProgress();
    conversion.ReportFinished();
    // In the status area: a box would cover the log the user now reads.
    statusArea->setText("Done. Go look at the output files.");
}

// Finds the folder setting a drop is meant for by height alone, or null between the rows. The
// rules file's row is not listed because dropEvent takes only folders.
std::string* CMainDlg::FolderAt(const QPoint& point) {
    const std::pair<QWidget*, std::string*> rows[] = {{inputDir1Label, &InputDir1}, {editInputDir1, &InputDir1},
                                                      {inputDir2Label, &InputDir2}, {editInputDir2, &InputDir2},
                                                      {outputDirLabel, &OutputDir}, {editOutputDir, &OutputDir}};
    for (const auto& [widget, setting] : rows) {
        // A row is the widget's height across the whole dialog.
        const QRect area = widget->geometry();
        // QRect::bottom() is top + height - 1, the last row of pixels inside, so both ends are
        // compared inclusively.
        if (point.y() >= area.top() && point.y() <= area.bottom()) return setting;
    }
    return nullptr;
}

void CMainDlg::dragEnterEvent(QDragEnterEvent* event) {
    // Anything with URLs is let in here; whether it is one local folder over a fitting row is
    // decided at the drop.
    if (!conversion.IsRunning() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CMainDlg::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    std::string* setting = FolderAt(event->position().toPoint());
    // Several items at once are refused as a whole, since a row holds a single folder.
    if (conversion.IsRunning() || setting == nullptr || urls.size() != 1 || !urls.front().isLocalFile()) return;
    const QString path = urls.front().toLocalFile();
    if (!QFileInfo(path).isDir()) return;
    *setting = QDir::toNativeSeparators(path).toStdString();
    RefreshControls();
    UpdateEnabling(true, true);
    event->acceptProposedAction();
}

void CMainDlg::closeEvent(QCloseEvent* event) {
    if (conversion.IsRunning()) {
        // The worker still uses the dialog: stop it as an interrupt would (what is under way is
        // given up) and close when the run has ended.
        conversion.RequestStop();
        platform::RequestStopNow();
        closePending = true;
        // The dialog stays open for now. RunEnded finds closePending set and calls FinishClose, so
        // the settings are saved after the worker has ended.
        event->ignore();
        return;
    }
    event->accept();
    FinishClose();
}

void CMainDlg::FinishClose() {
    // Saved before done(0), which hides the dialog and lets RunModal return to its caller.
    WriteSettingsFile(CurrentSettings());
    done(0);
}
