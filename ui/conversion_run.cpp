// The owner never waits for the worker while it runs: it polls workerDone every 150 ms.
#include "ui/conversion_run.h"

#include "platform/interrupt.h"
#include "ui/window_status.h"

#include <chrono>
#include <system_error>
#include <utility>

ConversionRun::ConversionRun(RichEditWrapper& log, const std::atomic<bool>& preserveHierarchy,
                             const std::atomic<bool>& dateCheck, const std::atomic<bool>& useSecondDir,
                             std::function<void()> ended)
    : logView(log),
      onEnded(std::move(ended)),
      PreserveHierarchy(preserveHierarchy),
      DateCheck(dateCheck),
      UseSecondDir(useSecondDir) {
    // The timer is also the context object of its connection, so the callback runs on the owner's
    // thread and cannot outlive the timer.
    completionTimer.setInterval(150);
    QObject::connect(&completionTimer, &QTimer::timeout, &completionTimer, [this] { CheckCompletion(); });
}

ConversionRun::~ConversionRun() { StopAndWait(); }

bool ConversionRun::Start(const std::string& inputDir1, const std::string& inputDir2, const std::string& rulesFile,
                          const std::string& outputDir) {
    InputDir1 = inputDir1;
    InputDir2 = inputDir2;
    RulesFile = rulesFile;
    OutputDir = outputDir;
    // Everything the worker reads or fills is reset before the thread is made; afterwards these
    // plain lists belong to the worker until workerDone is set.
    errorFiles.clear();
    skippedFiles.clear();
    processedFiles.clear();
    progress.listed = progress.done = progress.errors = 0;
    stopRequested = 0;
    workerDone.store(false);
    running = true;
    logView.Append("Begin processing\n", true, true, kLogDefault);
    try {
        workerThread = std::thread(&ConversionRun::WorkerMain, this);
    } catch (const std::system_error& error) {
        logView.AppendFormatted(false, "Error! Worker thread not created due to error %08X\n",
                            static_cast<unsigned>(error.code().value()));
        running = false;
        return false;
    }
    completionTimer.start();
    return true;
}

void ConversionRun::WorkerMain() {
    if (!stopRequested) RunPass(InputDir1);
    // An interrupt does not set stopRequested, so both are asked before a second pass. The switch
    // is read only now, so ticking the box during the first pass still counts.
    if (!stopRequested && UseSecondDir && platform::InterruptSignal() == 0) RunPass(InputDir2);
    // The worker's last access to the run and the switches: after this the owner may read the
    // lists and end.
    workerDone.store(true, std::memory_order_release);
}

void ConversionRun::RunPass(const std::string& inputFolder) {
    // Constructing job is the whole pass, as no other call is made on it. status is declared first
    // so that it outlives the job that reports through it.
    WindowStatus status(logView, &progress);
    BatchConverter job(inputFolder, RulesFile, OutputDir, status, DateCheck, PreserveHierarchy, &stopRequested,
                       &errorFiles, &skippedFiles, &processedFiles);
}

void ConversionRun::CheckCompletion() {
    // The acquire pairs with the worker's release: once true is seen here, all that the worker put
    // in the lists is visible too.
    if (!workerDone.load(std::memory_order_acquire)) return;
    workerThread.join();
    // Cleared, and the timer stopped, before onEnded, so the callback finds the run over and could
    // start another.
    running = false;
    completionTimer.stop();
    onEnded();
}

void ConversionRun::ReportFinished() {
    logView.Append("Finished processing\n", true, true, kLogDefault);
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

void ConversionRun::StopAndWait() {
    // With the timer stopped, CheckCompletion can neither join the thread first nor call onEnded
    // during the wait.
    completionTimer.stop();
    // True when no run was started or its thread is already joined, so a second call, such as the
    // destructor's after an explicit one, does nothing.
    if (!workerThread.joinable()) return;
    stopRequested = 1;
    // Serve the worker's appends (and nothing else: the owner is going away) until it has ended.
    while (!workerDone.load(std::memory_order_acquire)) {
        // The worker blocks on each log line until it is served, so a plain join here would leave
        // both threads waiting for each other.
        logView.DrainPendingAppends();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    workerThread.join();
    running = false;
}
