// CMainDlg: the window of window mode. It shows the two input folders, the rules file and the
// output folder (each with an "Edit" picker), the three switches, "Load Opts" / "Save Opts" and
// "Go", above the coloured log. "Go" starts a ConversionRun (conversion_run.h) over the dialog's
// settings; the button reads "Stop" meanwhile, and when the run has ended the dialog prints its
// summary and tells the user, in the status area under the log, that it is done. Under the log a
// progress bar shows the images done of those listed, the errors counted beside it. A folder
// dropped on a folder's row (or its picker) becomes that folder.
//
// The eight settings are read from the per-user settings file when the dialog is constructed and
// written back when the user closes it; the dialog copies them to and from a Settings value of the
// settings store (settings_store.h), which also reads and writes the options files. A close request
// during a run stops the run and closes the window once the worker has ended; the window stays
// responsive until then. There is one dialog at a time, reachable through Instance(); the
// conversion job writes to the dialog's log view (window_status.h).
#pragma once

#include <QDialog>
#include <QSocketNotifier>
#include <atomic>
#include <memory>
#include <string>

#include "ui/conversion_run.h"
#include "ui/rich_edit_wrapper.h"
#include "ui/settings_store.h"
#include "ui/user_prompts.h"

class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QProgressBar;
class QTimer;
class QLabel;
class QPushButton;
class QTextEdit;

class CMainDlg : public QDialog {
    Q_OBJECT
public:
    // prompts answers the dialog's questions; null means the Qt dialogs. Not owned when given.
    explicit CMainDlg(UserPrompts* prompts = nullptr);
    ~CMainDlg() override;

    static CMainDlg* Instance();

    // Shows the dialog and returns when it has been closed.
    void RunModal();

    void RefreshControls();
    void UpdateEnabling(bool enable, bool secondFolderOnly);

    bool IsRunning() const { return conversion.IsRunning(); }
    const ConversionRun& Conversion() const { return conversion; }

    std::string InputDir1;
    std::string InputDir2;
    std::string RulesFile;
    std::string OutputDir;
    std::string OptsIniFile;
    // Written by the dialog at any time, read by the run's worker when each pass starts.
    std::atomic<bool> PreserveHierarchy{false};
    std::atomic<bool> DateCheck{false};
    std::atomic<bool> UseSecondDir{false};

    RichEditWrapper logView;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Escape asks the dialog to cancel; it has nothing to cancel and ends only through a close.
    void reject() override {}

private:
    void CreateControls();
    void PlaceControls();
    void CentreOnScreen();
    // The window the pickers and message boxes belong to.
    QWidget* PromptOwner();
    void PickFolder(std::string* setting, const char* title);
    void PickRulesFile();
    void LoadOptionsFile();
    void SaveOptionsFile();
    Settings CurrentSettings() const;
    void TakeSettings(const Settings& settings);

    void GoOrStop();
    void RunEnded();
    void ShowProgress();
    // The folder setting whose row is at the point, or null.
    std::string* FolderAt(const QPoint& point);
    void FinishClose();

    std::unique_ptr<QtUserPrompts> ownPrompts;
    UserPrompts* prompts = nullptr;

    QPushButton* editInputDir1 = nullptr;
    QPushButton* editInputDir2 = nullptr;
    QPushButton* editRulesFile = nullptr;
    QPushButton* editOutputDir = nullptr;
    QPushButton* goButton = nullptr;
    QPushButton* loadOpts = nullptr;
    QPushButton* saveOpts = nullptr;
    QLabel* optionsHeading = nullptr;
    QCheckBox* preserveHierarchyBox = nullptr;
    QCheckBox* dateCheckBox = nullptr;
    QCheckBox* useSecondDirBox = nullptr;
    QLabel* inputDir1Label = nullptr;
    QLabel* inputDir2Label = nullptr;
    QLabel* rulesFileLabel = nullptr;
    QLabel* outputDirLabel = nullptr;
    QTextEdit* logControl = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* statusArea = nullptr;
    QTimer* progressTimer = nullptr;

    // After the settings and the log view, which it reads and writes.
    ConversionRun conversion;
    // A close request arrived during a run: close once the worker has ended.
    bool closePending = false;
    // An interrupt of the program closes the dialog; a run under way ends first (it abandons what
    // it was building).
    QSocketNotifier* interruptWatch = nullptr;
};
