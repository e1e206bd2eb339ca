/*
 * Turns the program's arguments into one of its modes and an exit status. RunApplication serves a
 * worker process, --check or a lone --version before it greets; otherwise it hands the arguments
 * to RunCommandLine and goes on to the window module only when that returns true or all arguments
 * are blank. RunCommandLine tries the inspection form first, then fills a CommandLine through the
 * option table, and from it does a dry run or one BatchConverter run. The run's results reach the
 * terminal status and the optional report through the single callback command.run.onResult, which
 * has to be in place before the converter is built. Problems go to standard error and mostly
 * change the exit status only under --strict.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <strings.h>

#include "app/option_table.h"
#include "app/option_text.h"
#include "app/window_module.h"
#include "run/run_status_console.h"
#include "run/run_status_terminal.h"
#include "run/worker_process.h"
#include "pipeline/version.h"
#include "crash/crash_reporter.h"
#include "hqx/hqx.h"
#include "platform/descriptors.h"
#include "platform/interrupt.h"
#include "platform/platform.h"
#include "report/inspect.h"
#include "report/run_report.h"
#include "run/tree_check.h"
#include "run/dry_run.h"
#include "report/plan_page.h"

namespace {

// An empty text is blank too, since find_first_not_of finds nothing in it.
bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Arguments that are all blank count as none, as an empty command line did.
bool HasArguments(int argc, char** argv) {
    // Starts at 1 because argv[0] is the program's own name.
    for (int i = 1; i < argc; ++i) {
        if (!IsBlank(argv[i])) return true;
    }
    return false;
}

// Both spellings match in any letter case. The one with a single dash is no option to IsOption, so
// the parsers have to step over it themselves, and they look for it at argv[1] only.
bool IsCaptureFlag(const char* argument) {
    return strcasecmp(argument, "/captureoutput") == 0 || strcasecmp(argument, "-captureoutput") == 0;
}

// Colour on standard output as asked; NO_COLOR (set and not empty) says no to auto only.
bool LogInColour(ColourWhen when) {
    // Always and Never are settled here, before the environment or the terminal is looked at, so
    // Always colours a log that goes into a pipe.
    if (when != ColourWhen::Auto) return when == ColourWhen::Always;
    const char* noColour = std::getenv("NO_COLOR");
    return platform::IsTerminal(1) && (noColour == nullptr || *noColour == '\0');
}

// The live line needs a terminal that can move its cursor.
bool StatusLineWanted(const CommandLine& command) {
    const char* term = std::getenv("TERM");
    // Descriptor 2 is standard error, where the line is drawn. An unset TERM counts as able; only
    // the exact value "dumb" rules a terminal out.
    return !command.quiet && platform::IsTerminal(2) && (term == nullptr || std::string_view(term) != "dumb");
}

void PrintUsage() { std::fputs(UsageText().c_str(), stdout); }

// A command line that went wrong is strict when the option stands anywhere in it: where it broke
// off is not known.
bool AsksForStrict(int argc, char** argv) {
    // Looks past the point where parsing stopped: "in rules.cfg out --strict" is refused for its
    // four arguments, yet still ends with status 2.
    for (int at = 1; at < argc; ++at) {
        if (std::string_view(argv[at]) == "--strict") return true;
    }
    return false;
}

// A report folder that cannot be made is said on standard error; the run goes on without it.
bool OpenReport(CommandLine& command, std::optional<RunReport>* report) {
    // The report is built inside the caller's optional and emptied again if Open fails, so a
    // filled optional means an open report. RunCommandLine relies on that when it decides whether
    // to write one.
    report->emplace(command.reportFolder);
    std::string error;
    if (!(*report)->Open(&error)) {
        std::fprintf(stderr, "texkiln: no run report: %s\n", error.c_str());
        report->reset();
        return false;
    }
    command.run.pictureFolder = (*report)->PictureFolder();
    // The callback holds a reference to the RunReport inside the optional, so the optional must
    // stay filled and in place for as long as the run can deliver results.
    command.run.onResult = [&row = **report](const ImageTask& task, ImageResult&& result) { row.Add(task, std::move(result)); };
    return true;
}

bool WriteReport(const CommandLine& command, RunReport& report, const RunSummary& summary,
                 std::chrono::steady_clock::duration elapsed) {
    RunFacts facts;
    facts.summary = summary;
    facts.seconds = std::chrono::duration<double>(elapsed).count();
    // Records the count in effect rather than the one asked for: 1 when worker processes are not
    // allowed, else a positive --jobs value, else the default.
    facts.jobs = !WorkerProcessesAllowed() ? 1 : command.run.jobs > 0 ? command.run.jobs : DefaultJobCount();
    facts.settings = {{"input", command.inputFolder}, {"rules", command.rulesPath}, {"output", command.outputFolder}};
    const std::pair<const char*, bool> switches[] = {{"--date-check", command.dateCheck},
                                                     {"--preserve-hierarchy", command.preserveHierarchy},
                                                     {"--strict", command.run.strict},
                                                     {"--dds", command.run.writeDds},
                                                     {"--explain", command.run.explain}};
    // Only switches that are on are listed, so a setting that does not appear was off.
    for (const auto& [name, on] : switches) {
        if (on) facts.settings.emplace_back(name, "on");
    }
    if (command.run.imageTimeoutSeconds > 0) {
        facts.settings.emplace_back("--image-timeout", std::to_string(command.run.imageTimeoutSeconds));
    }
    std::string error;
    // False reaches reportMade in RunCommandLine, where --strict turns it into a failing status.
    if (report.Write(facts, &error)) return true;
    std::fprintf(stderr, "texkiln: no run report: %s\n", error.c_str());
    return false;
}

// What a command line the parser refused got wrong, for the one line on standard error.
std::string OptionProblem(const OptionRow* row, std::string_view option, const char* value) {
    // Without a row the option itself is unknown. With one, the row's own wording is used: "--jobs
    // 0" gives "--jobs needs a whole number above 0, not '0'", and "--jobs" as the last argument
    // gives the same without the "not" part.
    if (row == nullptr) return "unknown option '" + std::string(option) + "'";
    std::string text = std::string(row->name) + " needs " + std::string(row->expects);
    if (value != nullptr) text += std::string(", not '") + value + "'";
    return text;
}

std::string PathsProblem(int argc, char** argv, int at) {
    // The argument at the given index has already ended the options, so one found from here on
    // stands after a path, as in "in rules.cfg out --dds".
    for (int i = at; i < argc; ++i) {
        if (IsOption(argv[i])) return "options go before the three paths";
    }
    return "needs three paths: InputDirectory Options.cfg OutputDirectory";
}

// Neither spelling is in the option table, so a request for help fails to parse and gets the usage
// text that way. This test keeps the line about a wrong command line from being added to it.
bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") return true;
    }
    return false;
}

// Why a run could not start, on standard error; standard output says it as it always has.
void SayStartProblems(const CommandLine& command) {
    platform::FileStatus status;
    // A folder in the place of the rules file is found by Stat without an error, so EISDIR is
    // supplied for the message. Nothing is stopped here: the caller goes on to build the converter
    // and asks it whether it started.
    if (!platform::Stat(command.rulesPath, &status) || status.isDirectory) {
        std::fprintf(stderr, "texkiln: cannot open rules file '%s': %s\n", command.rulesPath,
                     std::strerror(status.isDirectory ? EISDIR : errno));
    }
    if (!std::filesystem::is_directory(command.inputFolder)) {
        std::fprintf(stderr, "texkiln: input folder '%s' does not exist\n", command.inputFolder);
    }
}

// --dry-run: the plan alone (run/dry_run.h); with --report DIR, its page and JSON lines.
int RunDryRun(const CommandLine& command, size_t rulesProblems) {
    const DryRunRequest request{command.inputFolder, command.rulesPath, command.outputFolder, command.dateCheck,
                                command.preserveHierarchy, command.run};
    SetNameEscaping(platform::IsTerminal(1));
    std::vector<PlannedImage> plan;
    std::string problem;
    const bool strict = command.run.strict;
    // A plan that cannot be made is told on standard output, where the plan would have been, and
    // fails the process only under --strict.
    if (!PlanRun(request, &plan, &problem)) {
        std::printf("  %s\n", problem.c_str());
        return strict ? kStrictFailureStatus : 0;
    }
    for (const PlannedImage& image : plan) std::fputs(PlanText(image, command.dateCheck).c_str(), stdout);
    std::string error;
    if (command.reportFolder && !WritePlanReport(command.reportFolder, plan, command.dateCheck, &error)) {
        std::fprintf(stderr, "texkiln: no plan report: %s\n", error.c_str());
    }
    // Once there is a plan, only problems in the rules file under --strict raise the status.
    return strict && rulesProblems > 0 ? kStrictFailureStatus : 0;
}

}  // namespace

// Options are stored in the CommandLine as they are read, so a repeated one takes its last value
// ("--jobs 2 --jobs 4" gives 4), and a refused line leaves it partly filled with the problem text
// set.
bool ParseCommandLine(int argc, char** argv, CommandLine* out) {
    int at = argc > 1 && IsCaptureFlag(argv[1]) ? 2 : 1;
    std::vector<const OptionRow*> given;
    for (; at < argc && IsOption(argv[at]); ++at) {
        const OptionRow* row = FindRunOption(argv[at]);
        // The next argument is offered as null at the end of the line; the row's set function then
        // refuses it if it needs a value.
        const char* value = row ? OptionValue(*row, argv[at], at + 1 < argc ? argv[at + 1] : nullptr) : nullptr;
        if (row == nullptr || !row->set(value, out)) {
            out->problem = OptionProblem(row, argv[at], value);
            return false;
        }
        // Steps over a value that was an argument of its own; the loop's increment steps over the
        // option. With "--jobs 4 in rules.cfg out" the index goes from 1 to 2 here and to 3 in the
        // loop, the first path. A joined value has no argument to skip.
        if (!row->value.empty() && !row->joined) ++at;
        given.push_back(row);
    }
    if (argc - at != 3) {
        out->problem = PathsProblem(argc, argv, at);
        return false;
    }
    // Checked after all options are read, so their order is free: "--cache-read-only --cache DIR"
    // is accepted.
    for (const OptionRow* row : given) {
        const auto named = [&](const OptionRow* other) { return other->name == row->needs; };
        if (!row->needs.empty() && std::none_of(given.begin(), given.end(), named)) {
            out->problem = std::string(row->name) + " needs " + std::string(row->needs);
            return false;
        }
    }
    // These point into argv and are not copied, so argv has to outlive the CommandLine.
    out->inputFolder = argv[at];
    out->rulesPath = argv[at + 1];
    out->outputFolder = argv[at + 2];
    return true;
}

bool ParseInspectLine(int argc, char** argv, InspectRequest* out, bool* valid) {
    int at = argc > 1 && IsCaptureFlag(argv[1]) ? 2 : 1;
    // False means another kind of command line, and *valid is then left as the caller set it.
    if (at >= argc || std::string_view(argv[at]) != "--inspect") return false;
    *valid = true;
    for (++at; at < argc; ++at) {
        const std::string_view argument = argv[at];
        std::string* value = argument == "--source" ? &out->source : argument == "--png" ? &out->pngFolder : nullptr;
        // An option that is the last argument has no value to take, falls through to the IsOption
        // branch and makes the line invalid. Files and options may come in any order.
        if (value != nullptr && at + 1 < argc) {
            *value = argv[++at];
        } else if (IsOption(argv[at])) {
            *valid = false;
        } else {
            out->files.emplace_back(argument);
        }
    }
    if (out->files.empty()) *valid = false;
    return true;
}

bool RunCommandLine(int argc, char** argv, int* exitStatus) {
    *exitStatus = 0;
    if (argc < 2) return true;
    InspectRequest inspect;
    bool validInspection = false;
    // Tried before the run parser, which knows no --inspect and would refuse it.
    if (ParseInspectLine(argc, argv, &inspect, &validInspection)) {
        if (!validInspection) PrintUsage();
        *exitStatus = validInspection ? Inspect(inspect, stdout) : 1;
        return false;
    }
    // Without the flag the log still goes to the inherited standard output: there is no console
    // of its own to open here.
    CommandLine command;
    if (!ParseCommandLine(argc, argv, &command)) {
        PrintUsage();
        // Standard output may be buffered; flushing it puts the usage text ahead of the line on
        // standard error when both go to the same place.
        std::fflush(stdout);
        if (!command.problem.empty() && !AsksForHelp(argc, argv)) std::fprintf(stderr, "texkiln: %s\n", command.problem.c_str());
        if (AsksForStrict(argc, argv)) *exitStatus = kStrictFailureStatus;
        return false;
    }
    ConsoleStatus console(LogInColour(command.colour));
    // The summary flag is tested before quiet, so "--quiet --summary" drops the live line but
    // keeps the summary.
    TerminalStatus terminal(console, stderr, StatusLineWanted(command),
                            command.summary || (!command.quiet && platform::IsTerminal(2)), platform::IsTerminal(1));
    // Under --strict the rules file's problems come first, as yellow lines, and fail the run.
    const size_t rulesProblems =
        command.run.strict
            ? LogRulesProblems(command.rulesPath, command.inputFolder, command.preserveHierarchy, terminal)
            : 0;
    if (command.dryRun) {
        *exitStatus = RunDryRun(command, rulesProblems);
        return false;
    }
    SayStartProblems(command);
    std::optional<RunReport> report;
    // Stays true when no report was asked for, so that a missing report counts against a strict
    // run only if one was wanted.
    bool reportMade = !command.reportFolder || OpenReport(command, &report);
    const auto start = std::chrono::steady_clock::now();
    // Wraps the callback OpenReport may have set: it is moved into the new one, and is empty when
    // there is no report. This must come after OpenReport, which assigns the same field.
    command.run.onResult = [&terminal, report = std::move(command.run.onResult)](const ImageTask& task,
                                                                                 ImageResult&& result) {
        // The terminal looks at the result first, because the report's callback takes it over by
        // move.
        terminal.Observe(task, result);
        if (report) report(task, std::move(result));
    };
    const BatchConverter job(command.inputFolder, command.rulesPath, command.outputFolder, terminal, command.dateCheck,
                             command.preserveHierarchy, nullptr, nullptr, nullptr, nullptr, command.run);
    const RunSummary& summary = job.Summary();
    // WriteReport stands on the left of && so that it runs whatever reportMade holds.
    if (report) reportMade = WriteReport(command, *report, summary, std::chrono::steady_clock::now() - start) && reportMade;
    // An interrupted run ends by the shell's convention, 128 plus the signal number: SIGINT is 2
    // and gives 130. This comes before the strict test, so the signal's status wins, and after the
    // report, which is still written.
    if (summary.interruptSignal > 0) {
        *exitStatus = 128 + summary.interruptSignal;
        return false;
    }
    if (command.run.strict && (!job.Started() || summary.errors > 0 || summary.replacedTextures > 0 ||
                               summary.unreadFolders > 0 || !reportMade || rulesProblems > 0)) {
        *exitStatus = kStrictFailureStatus;
    }
    return false;
}

// --check RULES [INPUT]: the rules file's findings, one line each, without the greeting: editors
// and scripts read them. Status 2 when there was a problem (notes are none).
namespace {

int RunRulesCheck(int argc, char** argv) {
    // The count includes the program name and --check itself: 3 with a rules file alone, 4 with
    // the input folder.
    if (argc != 3 && argc != 4) {
        std::fputs("texkiln: --check needs a rules file, and may take the input folder after it\n", stderr);
        return kStrictFailureStatus;
    }
    const std::string input = argc == 4 ? argv[3] : "";
    if (!input.empty() && !std::filesystem::is_directory(input)) {
        std::fprintf(stderr, "texkiln: input folder '%s' does not exist\n", input.c_str());
        return kStrictFailureStatus;
    }
    int status = 0;
    for (const RulesFinding& finding : CheckRules(argv[2], input, false)) {
        std::printf("%s\n", FindingLine(argv[2], finding).c_str());
        // One problem settles the status; notes printed after it do not lower it again.
        if (IsProblem(finding)) status = kStrictFailureStatus;
    }
    return status;
}

}  // namespace

int RunApplication(int argc, char** argv) {
    // A worker's upscaler tables are made when an image first needs them.
    if (IsWorkerProcess()) return RunWorkerProcess();
    // Any line that begins with --check ends here, with its count of arguments judged there,
    // whereas --version is taken only when it stands alone.
    if (argc >= 2 && std::string_view(argv[1]) == "--check") return RunRulesCheck(argc, argv);
    // Alone and without the greeting: a packager's script reads the one line.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("texkiln %s (output generation %d)\n", kTexkilnVersion, kOutputGeneration);
        return 0;
    }
    // Has to precede the run: WriteReport asks whether workers are allowed when it records the job
    // count.
    AllowWorkerProcesses();
    platform::CatchInterrupts();
    std::fputs("Hello, World.\n", stdout);
    std::fflush(stdout);
    hqxInit();
    int exitStatus = 0;
    // Blank arguments skip RunCommandLine altogether and lead to the window, as does a true result
    // from it.
    if (HasArguments(argc, argv) && !RunCommandLine(argc, argv, &exitStatus)) return exitStatus;
    // A dialog on the offscreen or minimal platform would wait for a click that can never come.
    if (!crash::DisplayAvailable()) {
        std::fputs("No display to show the window on: give three paths to run from the command line.\n", stderr);
        return 0;
    }
    std::string problem;
    const WindowModule* module = LoadWindowModule(&problem);
    if (!module) {
        std::fprintf(stderr, "%s\n", MissingWindowModuleMessage(problem).c_str());
        return 1;
    }
    return module->runWindowMode();
}
