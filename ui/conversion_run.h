// ConversionRun: what one press of "Go" starts. Start runs one BatchConverter job over InputDir1
// and, when UseSecondDir is on as the first pass ends, a second one over InputDir2, on a worker
// thread; RequestStop makes the job stop before its next image. A 150 ms timer on the owner's thread
// notices the worker's end, joins it and calls ended; ReportFinished then prints "Finished
// processing" and the summary of failed, skipped and converted files.
//
// It knows nothing of the dialog: it writes to the log view it is given (the job's texts through a
// WindowStatus, window_status.h) and reads the three switches it is given when each pass starts,
// because the user may flip them during a run. The folders and the rules file are copied at
// Start. The worker's log lines are carried to the owner's thread and the worker waits for each,
// so that thread must keep serving events until the worker has ended; StopAndWait serves them
// itself. Everything but the worker runs on the owner's thread.
#pragma once

#include <QTimer>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "run/batch_converter.h"
#include "ui/rich_edit_wrapper.h"
#include "ui/window_status.h"

class ConversionRun {
public:
    // log, the switches and ended must outlive the run.
    ConversionRun(RichEditWrapper& log, const std::atomic<bool>& preserveHierarchy,
                  const std::atomic<bool>& dateCheck, const std::atomic<bool>& useSecondDir,
                  std::function<void()> ended);
    ~ConversionRun();
    ConversionRun(const ConversionRun&) = delete;
    ConversionRun& operator=(const ConversionRun&) = delete;

    // Empties the lists, prints "Begin processing" and starts the worker. False, with an error line
    // in the log, when no thread could be made. Only while not running.
    bool Start(const std::string& inputDir1, const std::string& inputDir2, const std::string& rulesFile,
               const std::string& outputDir);
    void RequestStop() { stopRequested = 1; }
    // True from Start until the completion check has seen the worker end.
    bool IsRunning() const { return running; }
    // After ended: "Finished processing", then each non-empty list under its heading.
    void ReportFinished();
    // Stops the run and waits for the worker, serving its log lines meanwhile; ended is not called.
    void StopAndWait();

    // Filled by the worker; complete once ended has been called.
    const ResultList& ErrorFiles() const { return errorFiles; }
    const ResultList& SkippedFiles() const { return skippedFiles; }
    const ResultList& ProcessedFiles() const { return processedFiles; }
    // Images listed, over and failed so far, counted from Start; read at any time.
    const WindowProgress& Progress() const { return progress; }

private:
    void WorkerMain();
    void RunPass(const std::string& inputFolder);
    void CheckCompletion();

    RichEditWrapper& logView;
    std::function<void()> onEnded;

    // Fixed for the run: the owner's pickers are off while it runs.
    std::string InputDir1;
    std::string InputDir2;
    std::string RulesFile;
    std::string OutputDir;
    // The owner's switches, read by the worker when each pass starts.
    const std::atomic<bool>& PreserveHierarchy;
    const std::atomic<bool>& DateCheck;
    const std::atomic<bool>& UseSecondDir;

    ResultList errorFiles;
    ResultList skippedFiles;
    ResultList processedFiles;
    WindowProgress progress;

    std::thread workerThread;
    std::atomic<bool> workerDone{false};
    bool running = false;
    // Set by the owner, polled by the job before each image (the job's contract takes a byte).
    volatile uint8_t stopRequested = 0;
    QTimer completionTimer;
};
