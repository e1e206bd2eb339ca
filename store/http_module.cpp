/*
 * Finds the HTTP module's file, loads it and looks up its entry. Load leaves either the entry or
 * the problem in Loaded, and LoadHttpModule hands that one result to every caller. The locator has
 * to be set before the first LoadHttpModule call, as a later one changes nothing.
 */
#include "store/http_module.h"

#include "platform/library.h"
#include "platform/platform.h"

namespace {

std::string (*g_locate)(const std::string& file) = nullptr;

struct Loaded {
    HttpStoreEntry entry = nullptr;
    std::string problem;
};

Loaded Load() {
    Loaded loaded;
    const std::string path = g_locate ? g_locate(kHttpModuleFile)
                                      : platform::FolderOf(platform::ExecutablePath()) + platform::kPathSeparator +
                                            kHttpModuleFile;
    // Local: libraries loaded later must not bind to libcurl's symbols by accident.
    void* handle = platform::LoadLibrary(path, false, &loaded.problem);
    if (!handle) return loaded;
    loaded.entry = reinterpret_cast<HttpStoreEntry>(platform::FindSymbol(handle, kHttpModuleEntry));
    if (!loaded.entry) loaded.problem = path + ": no " + kHttpModuleEntry + " in it";
    return loaded;
}

}  // namespace

void SetHttpModuleLocator(std::string (*locate)(const std::string& file)) { g_locate = locate; }

HttpStoreEntry LoadHttpModule(std::string* problem) {
    // A failure is kept as well: later calls repeat the first problem without another attempt.
    static const Loaded loaded = Load();
    if (!loaded.entry && problem) *problem = loaded.problem;
    return loaded.entry;
}
