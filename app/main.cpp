// Process entry of texkiln: the libraries from AppDLLs first, where its modules are, a report
// helper's call (crash/report_helper.h), then the crash
// reporter (unless a debugger is attached), then the application's run inside the reporter's guard.
#include "app/command_line.h"
#include "app/preload.h"
#include "app/window_module.h"
#include "crash/crash_reporter.h"
#include "crash/report_helper.h"
#include "store/http_module.h"

namespace {

struct Arguments {
    int argc;
    char** argv;
};

int RunWithArguments(void* context) {
    const auto* arguments = static_cast<const Arguments*>(context);
    return RunApplication(arguments->argc, arguments->argv);
}

}  // namespace

int main(int argc, char** argv) {
    PreloadLibraries();
    SetHttpModuleLocator(ModuleFilePath);
    crash::SetCrashDialogRunner(RunCrashDialogFromModule);
    if (crash::IsReportHelperCall(argc, argv)) crash::RunReportHelper(argv);
    if (crash::IsDebuggerAttached()) return RunApplication(argc, argv);
    crash::InitCrashSymbols();
    // gcc has no run-time check failure hook to hand a handler to.
    crash::InstallTopLevelExceptionFilter();
    crash::LockExceptionFilter();
    Arguments arguments{argc, argv};
    const int status = crash::RunGuarded(RunWithArguments, &arguments);
    if (crash::SymbolsReady()) crash::ReleaseCrashSymbols();
    return status;
}
