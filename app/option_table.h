// The command line's options, one row each: the parser (command_line.h), the usage text and the
// README's option table (option_text.h) all come from this table. A row of a run stands before the
// three paths; a row of its own form (--version, --inspect) is a command line of its own, parsed
// where that form is handled, and only described here.
#pragma once

#include <span>
#include <string_view>

struct CommandLine;

enum class OptionForm {
    kRun,      // texkiln [/captureoutput] [options] InputDirectory Options.cfg OutputDirectory
    kOwnForm,  // texkiln <option> ...
};

struct OptionRow {
    std::string_view name = {};   // "--jobs"
    std::string_view value = {};  // what follows it, as the help names it ("N"); empty: a switch
    std::string_view expects = {};  // what a refused value should have been, said on standard error
    std::string_view help = {};   // the usage text's lines for it, one '\n' between two lines
    std::string_view summary = {};  // the README's line (Markdown); empty: the help's
    OptionForm form = OptionForm::kRun;
    // Takes the value (nullptr when the command line ends first; always nullptr for a switch);
    // false refuses it, and the command line gets the usage text. Null for an own form's row.
    bool (*set)(const char* value, CommandLine* out) = nullptr;
    std::string_view needs = {};  // another option the command line must give too
    bool joined = false;          // the value is in the same argument, after '=' ("--color=WHEN")
};

std::span<const OptionRow> OptionTable();

// An argument that starts with "--": the options before a run's paths end at the first other one.
bool IsOption(const char* argument);

// The run option the argument gives ("--jobs", "--color=never"), or null.
const OptionRow* FindRunOption(std::string_view argument);
// The value the row takes from the arguments: the rest of a joined argument, else the next one.
const char* OptionValue(const OptionRow& row, const char* argument, const char* next);
