// The process entry's two halves. RunApplication greets, initialises the upscaler and runs one
// mode: a command-line run when there are arguments, window mode otherwise; it returns the exit
// status. RunCommandLine handles
//   texkiln [/captureoutput] [--jobs N] [--date-check] [--preserve-hierarchy] [--strict]
//           [--image-timeout SECONDS] [--dds] InputDirectory Options.cfg OutputDirectory
// the usage text for any other form (an unknown option, a count other than three paths), one
// conversion run otherwise. It returns true only when there was nothing to run (window mode
// follows), and sets *exitStatus: 0, or 2 with --strict when the usage text was printed, the run
// could not start, an image failed or an image replaced another's texture. A process started as a
// run's worker serves that run instead of either mode.
#pragma once

#include "batch/run/batch_converter.h"

int RunApplication(int argc, char** argv);
bool RunCommandLine(int argc, char** argv, int* exitStatus);

// What a command line asks for. ParseCommandLine is false when it asks for the usage text.
struct CommandLine {
    const char* inputFolder = nullptr;
    const char* rulesPath = nullptr;
    const char* outputFolder = nullptr;
    bool dateCheck = false;
    bool preserveHierarchy = false;
    RunOptions run;  // jobs, image time-out, strict, DDS copies, cache, shard
};
bool ParseCommandLine(int argc, char** argv, CommandLine* out);

// Exit status of a --strict run that did not do all it was asked to.
constexpr int kStrictFailureStatus = 2;
