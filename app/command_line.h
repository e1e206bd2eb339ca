// The process entry's two halves. RunApplication greets, initialises the upscaler and runs one
// mode: a command-line run when there are arguments, window mode otherwise; it returns the exit
// status. "texkiln --version" alone prints "texkiln <version> (output generation <n>)" instead,
// without the greeting. RunCommandLine handles
//   texkiln [/captureoutput] [options] InputDirectory Options.cfg OutputDirectory
//   texkiln --inspect FILE... [--source IMAGE] [--png DIR]
// with the options of the option table (option_table.h): the usage text (option_text.h) for any
// other form (an unknown option, a count other than three paths), one conversion run (with
// --report, its run report: report/run_report.h) or one inspection (report/inspect.h, exit status
// 1 when a file did not validate) otherwise. It returns true only when there was nothing to run
// (window mode follows), and sets *exitStatus: 0, or 2 with --strict when the usage text was
// printed, the run could not start, an image failed or an image replaced another's texture. A
// process started as a run's worker serves that run instead of either mode.
#pragma once

#include <string>

#include "run/batch_converter.h"

int RunApplication(int argc, char** argv);
bool RunCommandLine(int argc, char** argv, int* exitStatus);

// What a command line asks for. ParseCommandLine is false when it asks for the usage text: an
// option the table does not know or a value its row refuses, an option without the one it needs, or
// a count of paths other than three.
enum class ColourWhen { Auto, Always, Never };

struct CommandLine {
    const char* inputFolder = nullptr;
    const char* rulesPath = nullptr;
    const char* outputFolder = nullptr;
    bool dateCheck = false;
    bool preserveHierarchy = false;
    const char* reportFolder = nullptr;
    // What a person at a terminal sees besides the log (run/run_status_terminal.h).
    bool quiet = false;    // no status line, no summary unless asked for
    bool summary = false;  // the summary on standard error whatever it is
    ColourWhen colour = ColourWhen::Auto;
    RunOptions run;  // jobs, image time-out, strict, DDS copies, explain, cache, shard
    bool dryRun = false;  // the plan only (run/dry_run.h)
    std::string problem;  // when ParseCommandLine is false: what was wrong, for standard error
};
bool ParseCommandLine(int argc, char** argv, CommandLine* out);

struct InspectRequest;
// True when the command line is an inspection (its first option is --inspect); *valid says whether
// it names at least one file and nothing unknown.
bool ParseInspectLine(int argc, char** argv, InspectRequest* out, bool* valid);

// Exit status of a --strict run that did not do all it was asked to.
constexpr int kStrictFailureStatus = 2;
