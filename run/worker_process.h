// The worker side of a run in worker processes (worker_pool.h starts them). The entry asks
// IsWorkerProcess first thing and, when it is one, runs RunWorkerProcess instead of either mode:
// it loads the rules file the run handed down, then treats each image it is sent (load, options,
// size tests, build) and sends the run the image's result: each log piece as it is written, then
// the outcome and the files written. A worker ends when the run closes its socket, and dies with
// the run.
#pragma once

#include <string>

// Runs use worker processes only once AllowWorkerProcesses named a program that serves them: one
// whose entry asks IsWorkerProcess first. texkiln names itself; other programs that link the
// library (tests) may name texkiln. Without it every run stays in its own process.
void AllowWorkerProcesses(const std::string& program = "/proc/self/exe");
bool WorkerProcessesAllowed();
// The program named, empty when none was.
const std::string& WorkerProgram();

// True when this process was started as a worker by a run: the channel variable is set and names
// descriptors that are open. The variable is removed from the environment either way.
bool IsWorkerProcess();

// Serves the run until it is over; returns the exit status.
int RunWorkerProcess();

// Called in the worker before each image with the image's full path and output path. Only test
// programs install one (to fail on purpose); a release build has none.
using WorkerImageHook = void (*)(const std::string& fullPath, const std::string& outputPath);
void SetWorkerImageHook(WorkerImageHook hook);
