// texkiln-man-page: prints the manual page texkiln.1 (roff) from the option table, the same rows
// and help as the usage text, for the Debian package (app/package_files.cmake). Built beside the
// program, never installed itself.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/option_table.h"
#include "pipeline/version.h"

namespace {

// Roff text: a backslash printed as itself, a dash that starts a word as a minus (options stay
// pasteable), and no line that the formatter would read as a request.
std::string Roff(std::string_view text) {
    std::string out;
    bool lineStart = true;
    char previous = ' ';
    for (const char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out.append("\\&");
        if (c == '\\') {
            out.append("\\e");
        } else if (c == '-' && (previous == ' ' || previous == '-' || previous == '[' || previous == '(' ||
                                previous == '\n')) {
            out.append("\\-");
        } else {
            out.push_back(c);
        }
        lineStart = c == '\n';
        previous = c;
    }
    return out;
}

// One tagged paragraph: the option in bold, its value in italics, then the usage text's help.
void AppendOption(const OptionRow& row, std::string* page) {
    page->append(".TP\n\\fB").append(Roff(row.name)).append("\\fR");
    if (!row.value.empty()) {
        page->append(row.joined ? "=" : " ").append("\\fI").append(Roff(row.value)).append("\\fR");
    }
    page->append("\n").append(Roff(row.help)).append("\n");
}

std::string ManPage() {
    std::string page = std::string(".TH TEXKILN 1 \"\" \"texkiln ") + kTexkilnVersion + "\" \"User Commands\"\n";
    page.append(
        ".nh\n"
        ".ad l\n"
        ".SH NAME\n"
        "texkiln \\- batch texture generator: source images to DXT1/3/5 textures\n"
        ".SH SYNOPSIS\n"
        ".B texkiln\n"
        "[\\fB/captureoutput\\fR] [\\fIoptions\\fR] \\fIInputDirectory\\fR \\fIOptions.cfg\\fR "
        "\\fIOutputDirectory\\fR\n");
    for (const OptionRow& row : OptionTable()) {
        if (row.form != OptionForm::kOwnForm) continue;
        page.append(".br\n.B texkiln\n\\fB").append(Roff(row.name)).append("\\fR");
        if (!row.value.empty()) page.append(" \\fI").append(Roff(row.value)).append("\\fR");
        page.append("\n");
    }
    page.append(
        ".br\n"
        ".B texkiln\n"
        ".SH DESCRIPTION\n"
        "Given an input folder, a rules file and an output folder, \\fBtexkiln\\fR walks the folder tree, "
        "loads every source image (BMP, DDS, GIF, JPEG, JPEG 2000, Softimage PIC, PNG, TGA, TIFF), chooses "
        "each image's options from the rules file, builds every mip level from the full-size source and "
        "writes one \\fI.dxtkvn\\fR texture file (DXT1/3/5 blocks) per image, reporting every step in a "
        "log on standard output.\n"
        ".PP\n"
        "Started without arguments, it runs as a dialog (window mode).\n"
        ".SH OPTIONS\n"
        "Options stand before the three paths (after \\fB/captureoutput\\fR when it is given); anything "
        "else that starts with \\fB\\-\\-\\fR prints the usage text.\n");
    for (const OptionRow& row : OptionTable()) {
        if (row.form == OptionForm::kRun) AppendOption(row, &page);
    }
    page.append(".SH OTHER FORMS\nEach of these is a command line of its own.\n");
    for (const OptionRow& row : OptionTable()) {
        if (row.form == OptionForm::kOwnForm) AppendOption(row, &page);
    }
    page.append(
        ".SH FILES\n"
        ".TP\n"
        ".I /usr/share/texkiln/examples/\n"
        "An example rules file, \\fIKVNDXTOptions.cfg\\fR, and an input tree of every source format.\n"
        ".SH SEE ALSO\n"
        "The rules file, the command line, the texture cache and the run report are described in "
        "\\fI/usr/share/doc/texkiln/\\fR.\n");
    return page;
}

}  // namespace

int main() {
    std::fputs(ManPage().c_str(), stdout);
    return 0;
}
