// The worker side of a run in worker processes (worker_pool.h starts them). The entry asks
// IsWorkerProcess first thing and, when it is one, runs RunWorkerProcess instead of either mode:
// it loads the rules file the run handed down, then treats each image it is sent (load, options,
// size tests, build) with the job's log on its standard output, which the run reads back. A worker
// ends when the run closes its socket, and dies with the run.
#pragma once

#include <string>

// Runs use worker processes only in a program that serves them, that is one whose entry asks
// IsWorkerProcess first and calls AllowWorkerProcesses (texkiln). Elsewhere (tests, tools that
// link the library) a worker would be another copy of that program, so every run stays in its
// own process.
void AllowWorkerProcesses();
bool WorkerProcessesAllowed();

// True when this process was started as a worker by a run: the channel variable is set and names
// descriptors that are open. The variable is removed from the environment either way.
bool IsWorkerProcess();

// Serves the run until it is over; returns the exit status.
int RunWorkerProcess();

// Called in the worker before each image with the image's full path and output path. Only test
// programs install one (to fail on purpose); a release build has none.
using WorkerImageHook = void (*)(const std::string& fullPath, const std::string& outputPath);
void SetWorkerImageHook(WorkerImageHook hook);
