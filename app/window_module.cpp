/*
 * Locates the window module's file, loads it at most once per process and hands out its function
 * table. ModuleFilePath picks the path, Load opens it and calls the exported entry, and
 * LoadWindowModule keeps the result for later callers such as RunCrashDialogFromModule.
 */
#include "app/window_module.h"

#include "app/installed_folders.h"
#include "platform/library.h"
#include "platform/platform.h"

namespace {

struct Loaded {
    const WindowModule* module = nullptr;
    std::string problem;
};

Loaded Load() {
    Loaded loaded;
    const std::string path = ModuleFilePath(kWindowModuleFile);
    // Local: nothing loaded later may bind to the module's own symbols by accident.
    void* handle = platform::LoadLibrary(path, false, &loaded.problem);
    if (!handle) return loaded;
    using Entry = const WindowModule* (*)();
    auto entry = reinterpret_cast<Entry>(platform::FindSymbol(handle, kWindowModuleEntry));
    loaded.module = entry ? entry() : nullptr;
    // Covers a missing symbol and an entry that returned null; MissingWindowModuleMessage then
    // shows "(no texkiln_window_module in it)".
    if (!loaded.module) loaded.problem = std::string("no ") + kWindowModuleEntry + " in it";
    return loaded;
}

}  // namespace

std::string ModuleFilePath(const std::string& file) {
    const std::string folder = platform::FolderOf(platform::ExecutablePath()) + platform::kPathSeparator;
    const std::string beside = folder + file;
    const std::string installed = folder + kInstalledModuleFolder + platform::kPathSeparator + file;
    platform::FileStatus status;
    // With neither file present this gives the path beside the executable, so a returned path need
    // not exist.
    return platform::Stat(beside, &status) || !platform::Stat(installed, &status) ? beside : installed;
}

const WindowModule* LoadWindowModule(std::string* problem) {
    // A failure is kept too: later calls return null with the same problem and do not try again.
    static const Loaded loaded = Load();
    if (!loaded.module && problem) *problem = loaded.problem;
    return loaded.module;
}

std::string MissingWindowModuleMessage(const std::string& problem) {
    return std::string("Could not load required file ") + kWindowModuleFile + " (" + problem +
           "). Please reinstall the application.";
}

int RunCrashDialogFromModule(const std::string& report, bool debugEnabled) {
    const WindowModule* module = LoadWindowModule();
    return module ? module->runCrashDialog(report, debugEnabled) : 0;
}
