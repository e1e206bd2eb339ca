/*
 * Checks at start that the bundle's listed libraries can be loaded, and stops the process when one
 * cannot. PreloadLibraries passes the executable's folder to LoadAppLibraries; the name that comes
 * back in missing goes to ShowMissingLibrary, which picks a message box or standard error before
 * the exit.
 */
#include "app/preload.h"

#include <cstdio>
#include <cstdlib>

#include "app/window_module.h"
#include "crash/crash_reporter.h"
#include "platform/library.h"
#include "platform/platform.h"

namespace {

void ShowMissingLibrary(const std::string& name) {
    const std::string message = MissingLibraryMessage(name);
    // Null stands for no display as well as for a window module that fails to load, so both end at
    // standard error.
    const WindowModule* module = crash::DisplayAvailable() ? LoadWindowModule() : nullptr;
    if (!module) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return;
    }
    module->showError(message);
}

}  // namespace

bool LoadAppLibraries(const std::string& executableFolder, std::span<const char* const> libraries,
                      std::string* missing) {
    const std::string folder = executableFolder + platform::kPathSeparator + "AppDLLs";
    platform::FileStatus status;
    if (!platform::Stat(folder, &status) || !status.isDirectory) return true;
    for (const char* name : libraries) {
        const std::string path = folder + platform::kPathSeparator + name;
        // Tested before the loaded check, so a library already in the process still needs its file
        // here.
        const bool present = platform::Stat(path, &status) && !status.isDirectory;
        // Loaded libraries stay loaded for the life of the process.
        if (present && (platform::LibraryLoaded(name) || platform::LoadLibrary(path, true, nullptr) != nullptr)) {
            continue;
        }
        *missing = name;
        return false;
    }
    return true;
}

std::string MissingLibraryMessage(const std::string& name) {
    return "Could not load required file AppDLLs/" + name + ". Please reinstall the application.";
}

void PreloadLibraries() {
    std::string missing;
    if (LoadAppLibraries(platform::FolderOf(platform::ExecutablePath()), kPreloadLibraries, &missing)) return;
    ShowMissingLibrary(missing);
    std::exit(1);
}
