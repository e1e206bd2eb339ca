#include "app/command_line.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <strings.h>
#include <unistd.h>

#include "app/window_module.h"
#include "run/memory_budget.h"
#include "run/run_status_console.h"
#include "run/run_status_terminal.h"
#include "run/worker_process.h"
#include "pipeline/version.h"
#include "crash/crash_reporter.h"
#include "hqx/hqx.h"
#include "platform/interrupt.h"
#include "report/inspect.h"
#include "report/run_report.h"

namespace {

constexpr long kMaxJobs = 1024;
constexpr long kMaxTimeoutSeconds = 1000000;
constexpr long kMaxShards = 1000000;
constexpr long kMaxCacheTimeoutSeconds = 3600;

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Arguments that are all blank count as none, as an empty command line did.
bool HasArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!IsBlank(argv[i])) return true;
    }
    return false;
}

bool IsCaptureFlag(const char* argument) {
    return strcasecmp(argument, "/captureoutput") == 0 || strcasecmp(argument, "-captureoutput") == 0;
}

bool IsOption(const char* argument) { return std::strncmp(argument, "--", 2) == 0; }

// A whole decimal number from low to high.
bool ParseCount(const char* text, long low, long high, int* out) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    *out = static_cast<int>(value);
    return true;
}

// "I/N" with 0 <= I < N.
bool ParseShard(const char* text, int* index, int* count) {
    if (text == nullptr) return false;
    const std::string_view shard(text);
    const size_t slash = shard.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string first(shard.substr(0, slash)), second(shard.substr(slash + 1));
    return ParseCount(first.c_str(), 0, kMaxShards - 1, index) && ParseCount(second.c_str(), 1, kMaxShards, count) &&
           *index < *count;
}

bool ParseColourWhen(std::string_view when, ColourWhen* out) {
    if (when == "auto") *out = ColourWhen::Auto;
    else if (when == "always") *out = ColourWhen::Always;
    else if (when == "never") *out = ColourWhen::Never;
    else return false;
    return true;
}

// Colour on standard output as asked; NO_COLOR (set and not empty) says no to auto only.
bool LogInColour(ColourWhen when) {
    if (when != ColourWhen::Auto) return when == ColourWhen::Always;
    const char* noColour = std::getenv("NO_COLOR");
    return ::isatty(STDOUT_FILENO) == 1 && (noColour == nullptr || *noColour == '\0');
}

// The live line needs a terminal that can move its cursor.
bool StatusLineWanted(const CommandLine& command) {
    const char* term = std::getenv("TERM");
    return !command.quiet && ::isatty(STDERR_FILENO) == 1 && (term == nullptr || std::string_view(term) != "dumb");
}

void PrintUsage() {
    std::fputs("Usage: texkiln [/captureoutput] InputDirectory Options.cfg OutputDirectory\n"
               "  e.g. \n"
               "  texkiln /src/KVN/data KVNDXTOptions.cfg /src/KVN/debug/addon/dxttex\n"
               "  Options, before the three paths (after /captureoutput if it is given):\n"
               "    --jobs N               treat images in N worker processes (default: one per core;\n"
               "                           1: all in this process)\n"
               "    --date-check           skip images whose texture is newer than the image and the\n"
               "                           rules file\n"
               "    --preserve-hierarchy   put each texture in the sub-folder of the output folder that\n"
               "                           its image has below the input folder\n"
               "    --strict               exit status 2 when any image ended in the error list, an\n"
               "                           image replaced the texture of another (a yellow line), the\n"
               "                           input folder is missing (a red line), the run could not start\n"
               "                           or the command line was wrong\n"
               "    --image-timeout S      an image that takes a worker more than S seconds counts as\n"
               "                           failed (default 0: no limit; needs 2 or more jobs)\n"
               "    --max-memory SIZE      memory the images under way in worker processes may need at\n"
               "                           once, e.g. 4G or 512M (default: what the system or the\n"
               "                           control group has available when the run starts)\n"
               "    --dds                  also write each texture as NAME.dds beside it: the same DXT\n"
               "                           blocks and mip levels in the DirectDraw Surface layout\n"
               "    --explain              end each loaded image's log with where its options came\n"
               "                           from: \"Options: rule N (...)\", \"section [NAME]\" or \"defaults\"\n"
               "    --report DIR           write DIR/index.html (every texture's decoded mip chain, its\n"
               "                           error, rule and log), DIR/report.jsonl and DIR/img/\n"
               "    --cache LOCATION       reuse textures built before from the same source bytes and\n"
               "                           options, and keep the ones built: LOCATION is a folder or\n"
               "                           the http:// or https:// URL of a Bazel HTTP remote cache\n"
               "    --cache-read-only      read the cache but store nothing in it\n"
               "    --cache-timeout S      give up on an HTTP cache that takes S seconds to connect or\n"
               "                           stalls S seconds in a transfer (default 5)\n"
               "    --cache-index FILE     with --cache: remember in FILE each source's digest by its\n"
               "                           inode, size and times, so an unchanged source is not read\n"
               "                           again to find its texture in the cache\n"
               "    --shard I/N            treat only the images of shard I of N (0 <= I < N), chosen\n"
               "                           by their texture's path, for runs split over machines\n"
               "    --quiet                no status line or summary on standard error\n"
               "    --summary              a summary on standard error at the end (counts, time, bytes,\n"
               "                           failed images) even when it is not a terminal\n"
               "    --color=WHEN           log colours on standard output: auto (when it is a terminal\n"
               "                           and NO_COLOR is not set), always or never\n"
               "  texkiln --version        prints the version and the output generation (raised\n"
               "                           whenever a texture of the same input and options may change)\n"
               "  texkiln --inspect FILE... [--source IMAGE] [--png DIR]\n"
               "    print each .dxtkvn or .dds file's header and levels (exit status 1 when one is\n"
               "    malformed); --source: level 0's PSNR against IMAGE; --png: each level as a PNG\n",
               stdout);
}

// A command line that went wrong is strict when the option stands anywhere in it: where it broke
// off is not known.
bool AsksForStrict(int argc, char** argv) {
    for (int at = 1; at < argc; ++at) {
        if (std::string_view(argv[at]) == "--strict") return true;
    }
    return false;
}

// A report folder that cannot be made is said on standard error; the run goes on without it.
void OpenReport(CommandLine& command, std::optional<RunReport>* report) {
    report->emplace(command.reportFolder);
    std::string error;
    if (!(*report)->Open(&error)) {
        std::fprintf(stderr, "texkiln: no run report: %s\n", error.c_str());
        report->reset();
        return;
    }
    command.run.pictureFolder = (*report)->PictureFolder();
    command.run.onResult = [&row = **report](const ImageTask& task, ImageResult&& result) { row.Add(task, std::move(result)); };
}

void WriteReport(const CommandLine& command, RunReport& report, const RunSummary& summary,
                 std::chrono::steady_clock::duration elapsed) {
    RunFacts facts;
    facts.summary = summary;
    facts.seconds = std::chrono::duration<double>(elapsed).count();
    facts.jobs = !WorkerProcessesAllowed() ? 1 : command.run.jobs > 0 ? command.run.jobs : DefaultJobCount();
    facts.settings = {{"input", command.inputFolder}, {"rules", command.rulesPath}, {"output", command.outputFolder}};
    const std::pair<const char*, bool> switches[] = {{"--date-check", command.dateCheck},
                                                     {"--preserve-hierarchy", command.preserveHierarchy},
                                                     {"--strict", command.run.strict},
                                                     {"--dds", command.run.writeDds},
                                                     {"--explain", command.run.explain}};
    for (const auto& [name, on] : switches) {
        if (on) facts.settings.emplace_back(name, "on");
    }
    if (command.run.imageTimeoutSeconds > 0) {
        facts.settings.emplace_back("--image-timeout", std::to_string(command.run.imageTimeoutSeconds));
    }
    std::string error;
    if (!report.Write(facts, &error)) std::fprintf(stderr, "texkiln: no run report: %s\n", error.c_str());
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, CommandLine* out) {
    int at = argc > 1 && IsCaptureFlag(argv[1]) ? 2 : 1;
    for (; at < argc && IsOption(argv[at]); ++at) {
        const std::string_view option = argv[at];
        const char* value = at + 1 < argc ? argv[at + 1] : nullptr;
        if (option == "--date-check") {
            out->dateCheck = true;
        } else if (option == "--preserve-hierarchy") {
            out->preserveHierarchy = true;
        } else if (option == "--strict") {
            out->run.strict = true;
        } else if (option == "--dds") {
            out->run.writeDds = true;
        } else if (option == "--explain") {
            out->run.explain = true;
        } else if (option == "--report" && value != nullptr && !IsOption(value)) {
            out->reportFolder = value;
            ++at;
        } else if (option == "--cache" && value != nullptr && *value != '\0') {
            out->run.cache.location = value;
            ++at;
        } else if (option == "--cache-index" && value != nullptr && !IsOption(value) && *value != '\0') {
            std::error_code ignored;
            // Workers and later runs find it whatever their folder.
            out->run.cache.indexPath = std::filesystem::absolute(value, ignored).string();
            ++at;
        } else if (option == "--cache-read-only") {
            out->run.cache.readOnly = true;
        } else if (option == "--cache-timeout" &&
                   ParseCount(value, 1, kMaxCacheTimeoutSeconds, &out->run.cache.timeoutSeconds)) {
            ++at;
        } else if (option == "--shard" && ParseShard(value, &out->run.shardIndex, &out->run.shardCount)) {
            ++at;
        } else if (option == "--jobs" && ParseCount(value, 1, kMaxJobs, &out->run.jobs)) {
            ++at;
        } else if (option == "--max-memory" && value && ParseMemorySize(value, &out->run.maxMemory)) {
            ++at;
        } else if (option == "--quiet") {
            out->quiet = true;
        } else if (option == "--summary") {
            out->summary = true;
        } else if (option.starts_with("--color=") && ParseColourWhen(option.substr(8), &out->colour)) {
        } else if (option == "--image-timeout" &&
                   ParseCount(value, 0, kMaxTimeoutSeconds, &out->run.imageTimeoutSeconds)) {
            ++at;
        } else {
            return false;
        }
    }
    if (argc - at != 3) return false;
    if ((out->run.cache.readOnly || !out->run.cache.indexPath.empty()) && out->run.cache.location.empty()) return false;
    out->inputFolder = argv[at];
    out->rulesPath = argv[at + 1];
    out->outputFolder = argv[at + 2];
    return true;
}

bool ParseInspectLine(int argc, char** argv, InspectRequest* out, bool* valid) {
    int at = argc > 1 && IsCaptureFlag(argv[1]) ? 2 : 1;
    if (at >= argc || std::string_view(argv[at]) != "--inspect") return false;
    *valid = true;
    for (++at; at < argc; ++at) {
        const std::string_view argument = argv[at];
        std::string* value = argument == "--source" ? &out->source : argument == "--png" ? &out->pngFolder : nullptr;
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
        if (AsksForStrict(argc, argv)) *exitStatus = kStrictFailureStatus;
        return false;
    }
    std::optional<RunReport> report;
    if (command.reportFolder) OpenReport(command, &report);
    const auto start = std::chrono::steady_clock::now();
    ConsoleStatus console(LogInColour(command.colour));
    const bool statusLine = StatusLineWanted(command);
    TerminalStatus terminal(console, stderr, statusLine,
                            command.summary || (!command.quiet && ::isatty(STDERR_FILENO) == 1),
                            ::isatty(STDOUT_FILENO) == 1);
    command.run.onResult = [&terminal, report = std::move(command.run.onResult)](const ImageTask& task,
                                                                                 ImageResult&& result) {
        terminal.Observe(task, result);
        if (report) report(task, std::move(result));
    };
    const BatchConverter job(command.inputFolder, command.rulesPath, command.outputFolder, terminal, command.dateCheck,
                             command.preserveHierarchy, nullptr, nullptr, nullptr, nullptr, command.run);
    const RunSummary& summary = job.Summary();
    if (report) WriteReport(command, *report, summary, std::chrono::steady_clock::now() - start);
    if (summary.interruptSignal > 0) {
        *exitStatus = 128 + summary.interruptSignal;
        return false;
    }
    if (command.run.strict && (!job.Started() || summary.errors > 0 || summary.replacedTextures > 0)) {
        *exitStatus = kStrictFailureStatus;
    }
    return false;
}

int RunApplication(int argc, char** argv) {
    // A worker's upscaler tables are made when an image first needs them.
    if (IsWorkerProcess()) return RunWorkerProcess();
    // Alone and without the greeting: a packager's script reads the one line.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("texkiln %s (output generation %d)\n", kTexkilnVersion, kOutputGeneration);
        return 0;
    }
    AllowWorkerProcesses();
    platform::CatchInterrupts();
    std::fputs("Hello, World.\n", stdout);
    std::fflush(stdout);
    hqxInit();
    int exitStatus = 0;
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
