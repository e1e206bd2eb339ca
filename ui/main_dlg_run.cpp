// "Go" / "Stop", the worker thread and the completion check.
//
// The dialog never waits for the worker while it runs: it polls workerDone every 150 ms. The
// worker's log lines are carried to the dialog's thread and the worker waits for each, so the
// dialog's thread must keep serving events until the worker has ended (see StopAndWaitForWorker).
#include <QPushButton>
#include <chrono>
#include <system_error>

#include "ui/main_dlg.h"

void CMainDlg::GoOrStop() {
    if (running) {
        stopRequested = 1;
        return;
    }
    errorFiles.clear();
    skippedFiles.clear();
    processedFiles.clear();
    stopRequested = 0;
    workerDone.store(false);
    running = true;
    logView.Append("Begin processing\n", true, true, kLogDefault);
    try {
        workerThread = std::thread(&CMainDlg::WorkerMain, this);
    } catch (const std::system_error& error) {
        logView.AppendFormatted(false, "Error! Worker thread not created due to error %08X\n",
                                static_cast<unsigned>(error.code().value()));
        running = false;
        return;
    }
    setCursor(Qt::BusyCursor);
    UpdateEnabling(false, false);
    goButton->setText("Stop");
    completionTimer.start();
}

void CMainDlg::WorkerMain() {
    if (!stopRequested) RunPass(InputDir1);
    if (!stopRequested && UseSecondDir) RunPass(InputDir2);
    // The last access to the dialog: after this the dialog may read the lists and end.
    workerDone.store(true, std::memory_order_release);
}

void CMainDlg::RunPass(const std::string& inputFolder) {
    BatchConverter job(inputFolder, RulesFile, OutputDir, true, DateCheck, PreserveHierarchy, &stopRequested,
                       &errorFiles, &skippedFiles, &processedFiles);
}

void CMainDlg::CheckCompletion() {
    if (!workerDone.load(std::memory_order_acquire)) return;
    workerThread.join();
    running = false;
    completionTimer.stop();
    unsetCursor();
    UpdateEnabling(true, false);
    UpdateEnabling(true, true);
    goButton->setText("Go");
    if (closePending) {
        FinishClose();
        return;
    }
    logView.Append("Finished processing\n", true, true, kLogDefault);
    PrintSummary();
    prompts->ShowInfo("Done. Go look at the output files.", "Info");
}

void CMainDlg::PrintSummary() {
    struct Section {
        const char* heading;
        const ResultList* files;
    };
    const Section sections[] = {
        {"\nFiles with errors in processing:\n", &errorFiles},
        {"\nFiles skipped while processing:\n", &skippedFiles},
        {"\nFiles successfully processed:\n", &processedFiles},
    };
    for (const Section& section : sections) {
        if (section.files->empty()) continue;
        logView.Append(section.heading, false, true, kLogDefault);
        for (const std::string& file : *section.files) {
            logView.Append(file, false, false, kLogDefault);
            logView.Append("\n", false, false, kLogDefault);
        }
    }
}

void CMainDlg::StopAndWaitForWorker() {
    if (!workerThread.joinable()) return;
    stopRequested = 1;
    // Serve the worker's appends (and nothing else: the dialog is going away) until it has ended.
    while (!workerDone.load(std::memory_order_acquire)) {
        logView.DrainPendingAppends();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    workerThread.join();
}
