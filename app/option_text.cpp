#include "app/option_text.h"

#include <string_view>

#include "app/option_table.h"

namespace {

// The column where every option's help starts, and where its further lines go on.
constexpr size_t kHelpColumn = 27;
constexpr std::string_view kRunOptionStart = "    ";

std::string Heading(const OptionRow& row) {
    std::string heading(row.name);
    if (!row.value.empty()) heading.append(row.joined ? "=" : " ").append(row.value);
    return heading;
}

// The heading, then the help beside it from the help column; a heading too wide for that has its
// help on the lines below, indented as the run options are.
void AppendEntry(std::string_view start, const OptionRow& row, std::string* text) {
    const std::string heading = std::string(start) + Heading(row);
    const bool beside = heading.size() < kHelpColumn;
    const std::string indent = beside ? std::string(kHelpColumn, ' ') : std::string(kRunOptionStart);
    text->append(heading);
    if (beside) {
        text->append(kHelpColumn - heading.size(), ' ');
    } else {
        text->append("\n").append(indent);
    }
    for (const char c : row.help) {
        text->push_back(c);
        if (c == '\n') text->append(indent);
    }
    text->push_back('\n');
}

}  // namespace

std::string UsageText() {
    std::string text =
        "Usage: texkiln [/captureoutput] InputDirectory Options.cfg OutputDirectory\n"
        "  e.g. \n"
        "  texkiln /src/KVN/data KVNDXTOptions.cfg /src/KVN/debug/addon/dxttex\n"
        "  Options, before the three paths (after /captureoutput if it is given):\n";
    for (const OptionRow& row : OptionTable()) {
        if (row.form == OptionForm::kRun) AppendEntry(kRunOptionStart, row, &text);
    }
    for (const OptionRow& row : OptionTable()) {
        if (row.form == OptionForm::kOwnForm) AppendEntry("  texkiln ", row, &text);
    }
    return text;
}

// One row per option, its help on one line; a run option's row first, as in the usage text.
std::string OptionsMarkdown() {
    std::string text = "| option | what it does |\n|---|---|\n";
    for (const OptionForm form : {OptionForm::kRun, OptionForm::kOwnForm}) {
        for (const OptionRow& row : OptionTable()) {
            if (row.form != form) continue;
            text.append("| `").append(Heading(row)).append("` | ");
            if (!row.summary.empty()) {
                text.append(row.summary);
            } else {
                for (const char c : row.help) {
                    if (c == '|') text.append("\\|");
                    else text.push_back(c == '\n' ? ' ' : c);
                }
            }
            text.append(" |\n");
        }
    }
    return text;
}
