// CMainDlg: the window of window mode. It shows the two input folders, the rules file and the
// output folder (each with an "Edit" picker), the three switches, "Load Opts" / "Save Opts" and
// "Go", above the coloured log. "Go" runs one BatchConverter job over InputDir1 and, when
// UseSecondDir is set, a second one over InputDir2, on a worker thread; the button reads "Stop"
// meanwhile. A 150 ms timer notices the worker's end, prints "Finished processing" and the summary
// of failed, skipped and converted files, and tells the user that it is done.
//
// The eight settings are read from the per-user settings file when the dialog is constructed and
// written back when the user closes it (settings_store.cpp). A close request during a run stops the
// run and closes the window once the worker has ended; the window stays responsive until then.
// There is one dialog at a time, reachable through Instance(); the log sink of the conversion job
// reaches the log view through it.
#pragma once

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "batch/run/batch_converter.h"
#include "ui/rich_edit_wrapper.h"
#include "ui/user_prompts.h"

class QCheckBox;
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

    // Settings store.
    void LoadSettingsFromRegistry();
    void SaveSettingsToRegistry();
    void LoadOptionsFile();
    void SaveOptionsFile();

    bool IsRunning() const { return running; }

    std::string InputDir1;
    std::string InputDir2;
    std::string RulesFile;
    std::string OutputDir;
    std::string OptsIniFile;
    // Written by the dialog at any time, read by the worker when each pass starts.
    std::atomic<bool> PreserveHierarchy{false};
    std::atomic<bool> DateCheck{false};
    std::atomic<bool> UseSecondDir{false};

    RichEditWrapper logView;

    // Filled by the worker; read by the dialog only after it has seen workerDone.
    ResultList errorFiles;
    ResultList skippedFiles;
    ResultList processedFiles;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Escape asks the dialog to cancel; it has nothing to cancel and ends only through a close.
    void reject() override {}

private:
    void CreateControls();
    void PlaceControls();
    void CentreOnScreen();
    void PickFolder(std::string* setting, const char* title);
    void PickRulesFile();

    void GoOrStop();
    void WorkerMain();
    void RunPass(const std::string& inputFolder);
    void CheckCompletion();
    void PrintSummary();
    void FinishClose();
    void StopAndWaitForWorker();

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

    std::thread workerThread;
    std::atomic<bool> workerDone{false};
    bool running = false;
    // Set by the dialog, polled by the job before each image (the job's contract takes a byte).
    volatile uint8_t stopRequested = 0;
    // A close request arrived during a run: close once the worker has ended.
    bool closePending = false;
    QTimer completionTimer;
};
