#include "app/command_line.h"

#include <cstdio>
#include <string_view>
#include <strings.h>

#include "batch/batch_converter.h"
#include "hqx/hqx.h"
#include "ui/window_mode.h"

namespace {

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

void PrintUsage() {
    std::fputs("Usage: texkiln [/captureoutput] InputDirectory Options.cfg OutputDirectory\n"
               "  e.g. \n"
               "  texkiln /src/KVN/data KVNDXTOptions.cfg /src/KVN/debug/addon/dxttex\n",
               stdout);
}

}  // namespace

bool RunCommandLine(int argc, char** argv) {
    if (argc < 2) return true;
    // Without the flag the log still goes to the inherited standard output: there is no console
    // of its own to open here.
    const int first = IsCaptureFlag(argv[1]) ? 2 : 1;
    if (argc != first + 3) {
        PrintUsage();
        return false;
    }
    BatchConverter job(argv[first], argv[first + 1], argv[first + 2], false, false, false, nullptr, nullptr,
                       nullptr, nullptr);
    return false;
}

int RunApplication(int argc, char** argv) {
    std::fputs("Hello, World.\n", stdout);
    std::fflush(stdout);
    hqxInit();
    if (HasArguments(argc, argv) && !RunCommandLine(argc, argv)) return 0;
    return RunWindowMode();
}
