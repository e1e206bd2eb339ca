/*
 * Holds the table of command-line options and the lookups the parser uses on it. FindRunOption
 * matches an argument to a row, OptionValue picks the text the row takes, and the row's set
 * function checks that text and stores it in the CommandLine, returning false to refuse it. The
 * same rows carry the wording for error messages, the usage text and the README, so a changed
 * limit or meaning has to be changed in a row's texts as well. Rows of an own form have no set
 * function and are there only to be described.
 */
#include "app/option_table.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/command_line.h"
#include "run/memory_budget.h"

namespace {

// Upper bounds for ParseCount. Each has to fit an int, because the checked value is narrowed to
// one.
constexpr long kMaxJobs = 1024;
constexpr long kMaxTimeoutSeconds = 1000000;
// The largest count of shards; the largest index is one less, since indexes start at 0.
constexpr long kMaxShards = 1000000;
// The expects text of --cache-timeout states this number too, so the two have to change together.
constexpr long kMaxCacheTimeoutSeconds = 3600;

// A whole decimal number from low to high.
bool ParseCount(const char* text, long low, long high, int* out) {
    // strtol would accept leading spaces and a sign; asking for a digit first refuses " 4", "+4"
    // and "-4" as well as an empty text.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // Text left after the digits refuses "4x" and "1.5". *out is written only after all checks, so
    // a refused value leaves the earlier one in place.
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
    // Copied into strings because ParseCount needs text that ends with a NUL, and the first part
    // ends at the slash. Only the first slash splits: "1/2/3" leaves "2/3" as the count, which
    // ParseCount refuses.
    const std::string first(shard.substr(0, slash)), second(shard.substr(slash + 1));
    // "0/4" is the first of four shards and "3/4" the last. "4/4" passes both range checks and is
    // refused by the final comparison, after index and count have been written, so the outputs
    // mean something only when this returns true.
    return ParseCount(first.c_str(), 0, kMaxShards - 1, index) && ParseCount(second.c_str(), 1, kMaxShards, count) &&
           *index < *count;
}

// The help is broken into lines where the usage text breaks it.
const OptionRow kOptions[] = {
    {.name = "--jobs", .value = "N",
     .expects = "a whole number above 0",
     .help = "treat images in N worker processes (default: one per core;\n"
             "1: all in this process)",
     .summary = "build in N worker processes (default: one per core; 1: in the texkiln process); the same bytes "
                "whatever N is",
     .set = [](const char* value, CommandLine* out) { return ParseCount(value, 1, kMaxJobs, &out->run.jobs); }},
    {.name = "--date-check",
     .help = "skip images whose texture is newer than the image and the\n"
             "rules file",
     .summary = "skip an image whose texture is at least as new as the image and the rules file",
     .set = [](const char*, CommandLine* out) { out->dateCheck = true; return true; }},
    {.name = "--preserve-hierarchy",
     .help = "put each texture in the sub-folder of the output folder that\n"
             "its image has below the input folder",
     .summary = "write each texture into the sub-folder its image has below the input folder",
     .set = [](const char*, CommandLine* out) { out->preserveHierarchy = true; return true; }},
    {.name = "--strict",
     .help = "exit status 2 when any image ended in the error list, an\n"
             "image replaced the texture of another (a yellow line), the\n"
             "input folder is missing (a red line), the run could not start\n"
             "or the command line was wrong",
     .summary = "exit status 2 when an image failed or replaced another's texture, a folder could not be "
                "read, the report could not be written or the run could not start",
     .set = [](const char*, CommandLine* out) { out->run.strict = true; return true; }},
    {.name = "--image-timeout", .value = "S",
     .expects = "a whole number of seconds, 0 or more",
     .help = "an image that takes a worker more than S seconds counts as\n"
             "failed (default 0: no limit; needs 2 or more jobs)",
     .summary = "with workers, give up an image that takes more than S seconds (default 0: no limit)",
     .set = [](const char* value, CommandLine* out) {
         // 0 is allowed here, unlike for --jobs, because it is the way to ask for no limit.
         return ParseCount(value, 0, kMaxTimeoutSeconds, &out->run.imageTimeoutSeconds);
     }},
    {.name = "--max-memory", .value = "SIZE",
     .expects = "a size such as 4G or 512M",
     .help = "memory the images under way in worker processes may need at\n"
             "once, e.g. 4G or 512M (default: what the system or the\n"
             "control group has available when the run starts)",
     .summary = "with workers, the memory the images under way may need at once (`4G`, `512M`; default: what is "
                "available)",
     .set = [](const char* value, CommandLine* out) {
         // The value is null when --max-memory is the last argument, so it is tested before it is
         // parsed.
         return value != nullptr && ParseMemorySize(value, &out->run.maxMemory);
     }},
    {.name = "--dds",
     .help = "also write each texture as NAME.dds beside it: the same DXT\n"
             "blocks and mip levels in the DirectDraw Surface layout, or\n"
             "the format the rules' DdsFormat names (BC1-BC5, BC7)",
     .summary = "also write each texture as `NAME.dds` (DirectDraw Surface; BC4/BC5/BC7 through `DdsFormat`)",
     .set = [](const char*, CommandLine* out) { out->run.writeDds = true; return true; }},
    {.name = "--explain",
     .help = "end each loaded image's log with where its options came\n"
             "from: \"Options: rule N (...)\", \"section [NAME]\" or \"defaults\"",
     .summary = "end each loaded image's log with where its options came from",
     .set = [](const char*, CommandLine* out) { out->run.explain = true; return true; }},
    {.name = "--report", .value = "DIR",
     .expects = "a folder",
     .help = "write DIR/index.html (every texture's decoded mip chain, its\n"
             "error, rule and log), DIR/report.jsonl and DIR/img/",
     .summary = "write a run report (page, JSON lines, pictures) into DIR ([docs/report.md](docs/report.md))",
     .set = [](const char* value, CommandLine* out) {
         // Refusing a value that starts with "--" catches a forgotten folder: in "--report
         // --strict in rules.cfg out" the next option would otherwise become the folder's name.
         // The null test has to come first, as IsOption reads its argument.
         if (value == nullptr || IsOption(value) || *value == '\0') return false;
         out->reportFolder = value;
         return true;
     }},
    // The location is taken whatever it starts with, "--" too.
    {.name = "--cache", .value = "LOCATION",
     .expects = "a folder or an http:// or https:// URL",
     .help = "reuse textures built before from the same source bytes and\n"
             "options, and keep the ones built: LOCATION is a folder or\n"
             "the http:// or https:// URL of a Bazel HTTP remote cache",
     .summary = "a shared texture cache, a folder or an HTTP URL ([docs/texture-cache.md](docs/texture-cache.md))",
     .set = [](const char* value, CommandLine* out) {
         // Only a missing or empty location is refused here; whether it is a folder or a URL is
         // not looked at.
         if (value == nullptr || *value == '\0') return false;
         out->run.cache.location = value;
         return true;
     }},
    {.name = "--cache-read-only",
     .help = "read the cache but store nothing in it",
     .summary = "with `--cache`: use the cache, store nothing",
     .set = [](const char*, CommandLine* out) { out->run.cache.readOnly = true; return true; },
     .needs = "--cache"},
    {.name = "--cache-timeout", .value = "S",
     .expects = "a whole number of seconds from 1 to 3600",
     .help = "give up on an HTTP cache that takes S seconds to connect or\n"
             "stalls S seconds in a transfer (default 5)",
     .summary = "with an HTTP cache: give it up after S seconds without progress (default 5)",
     .set = [](const char* value, CommandLine* out) {
         // The lower bound is 1, so 0 cannot be used to ask for no time-out, as it can with
         // --image-timeout.
         return ParseCount(value, 1, kMaxCacheTimeoutSeconds, &out->run.cache.timeoutSeconds);
     }},
    {.name = "--cache-index", .value = "FILE",
     .expects = "a file",
     .help = "with --cache: remember in FILE each source's digest by its\n"
             "inode, size and times, so an unchanged source is not read\n"
             "again to find its texture in the cache",
     .summary = "with `--cache`: skip re-reading sources unchanged since they were hashed",
     .set = [](const char* value, CommandLine* out) {
         // Refuses a following option as the file's name, as --report does with its folder.
         if (value == nullptr || IsOption(value) || *value == '\0') return false;
         // Selects the overload of absolute that reports through the code instead of throwing, so
         // no exception leaves the set function.
         std::error_code ignored;
         // Workers and later runs find it whatever their folder.
         out->run.cache.indexPath = std::filesystem::absolute(value, ignored).string();
         return true;
     },
     .needs = "--cache"},
    {.name = "--shard", .value = "I/N",
     .expects = "I/N with 0 <= I < N",
     .help = "treat only the images of shard I of N (0 <= I < N), chosen\n"
             "by their texture's path, for runs split over machines",
     .summary = "treat only shard I of N of the images (0 ≤ I < N)",
     .set = [](const char* value, CommandLine* out) {
         // Index and count are set from the one value, so they arrive as a checked pair with the
         // index below the count.
         return ParseShard(value, &out->run.shardIndex, &out->run.shardCount);
     }},
    {.name = "--quiet",
     .help = "no status line or summary on standard error",
     .summary = "no status line or summary on standard error",
     .set = [](const char*, CommandLine* out) { out->quiet = true; return true; }},
    {.name = "--summary",
     .help = "a summary on standard error at the end (counts, time, bytes,\n"
             "failed images) even when it is not a terminal",
     .summary = "the end's summary on standard error even when it is not a terminal (CI logs)",
     .set = [](const char*, CommandLine* out) { out->summary = true; return true; }},
    {.name = "--color", .value = "WHEN",
     .expects = "auto, always or never",
     .help = "log colours on standard output: auto (when it is a terminal\n"
             "and NO_COLOR is not set), always or never",
     .summary = "log colours on standard output: `auto` (a terminal without `NO_COLOR`), `always`, `never`",
     .set = [](const char* value, CommandLine* out) {
         // "--color=" arrives as an empty text and is refused like any other word. The comparison
         // is exact, so "--color=Always" is refused too.
         const std::string_view when = value ? value : "";
         if (when == "auto") out->colour = ColourWhen::Auto;
         else if (when == "always") out->colour = ColourWhen::Always;
         else if (when == "never") out->colour = ColourWhen::Never;
         else return false;
         return true;
     },
     .joined = true},
    {.name = "--dry-run",
     .help = "print each image's plan (texture, where its options come\n"
             "from, format, size and levels) from the image headers alone,\n"
             "building nothing; with --report DIR the plan's page",
     .summary = "instead of building: each image's plan from its header alone",
     .set = [](const char*, CommandLine* out) { out->dryRun = true; return true; }},
    {.name = "--version",
     .help = "prints the version and the output generation (raised\n"
             "whenever a texture of the same input and options may change)",
     .summary = "alone: print the version and output generation",
     .form = OptionForm::kOwnForm},
    {.name = "--check", .value = "RULES.cfg [INPUT]",
     .help = "print each problem of a rules file as RULES.cfg:LINE: message (exit status 2\n"
             "when there was one); with INPUT also what no image there matches",
     .summary = "name every mistake of a rules file ([docs/rules-file.md](docs/rules-file.md))",
     .form = OptionForm::kOwnForm},
    {.name = "--inspect", .value = "FILE... [--source IMAGE] [--png DIR]",
     .help = "print each .dxtkvn or .dds file's header and levels (exit status 1 when one is\n"
             "malformed); --source: level 0's PSNR against IMAGE; --png: each level as a PNG",
     .summary = "instead of a run: validate and describe textures ([docs/report.md](docs/report.md))",
     .form = OptionForm::kOwnForm},
};

}  // namespace

// The span looks at a constant array that lasts as long as the program, so callers may keep it and
// pointers to its rows, as the parser does in its list of given options.
std::span<const OptionRow> OptionTable() { return kOptions; }

// Two dashes are enough, whether the option is known or not. The comparison stops at the end of a
// shorter text, so "-" and an empty argument are plain arguments; null is not allowed.
bool IsOption(const char* argument) { return std::strncmp(argument, "--", 2) == 0; }

const OptionRow* FindRunOption(std::string_view argument) {
    for (const OptionRow& row : kOptions) {
        // Rows of an own form are passed over because their set is null and the parser calls it
        // unchecked. So "--version" followed by three paths is answered as an unknown option.
        if (row.form != OptionForm::kRun) continue;
        // A joined row needs its name followed directly by '=': for "--color=never" the name is 7
        // characters long and argument[7] is '='. "--color" alone is too short, and the size test
        // before the index keeps the read inside the argument. Other rows need the whole argument
        // to be equal, so "--job" does not stand for "--jobs".
        if (row.joined ? argument.size() > row.name.size() && argument.starts_with(row.name) &&
                             argument[row.name.size()] == '='
                       : argument == row.name) {
            return &row;
        }
    }
    return nullptr;
}

// Expects the row FindRunOption gave for this same argument, since the joined case counts on the
// '=' it checked. What comes back points into one of the given arguments, not to a copy.
const char* OptionValue(const OptionRow& row, const char* argument, const char* next) {
    // A switch gets null even when another argument follows, which leaves that argument for the
    // parser to read next.
    if (row.value.empty()) return nullptr;
    // The added 1 steps over the '=': "--color=never" plus 7 plus 1 points at "never". For other
    // rows the next argument is handed on as it is, null included, and the row's set function
    // judges it.
    return row.joined ? argument + row.name.size() + 1 : next;
}
