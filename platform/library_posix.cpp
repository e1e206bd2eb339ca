/*
 * Wraps the dynamic loader's dlopen and dlsym for loading a library and looking up symbols.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

void* LoadLibrary(const std::string& path, bool global, std::string* problem) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (!handle && problem) {
        // dlerror may return null, which a std::string must not be assigned from.
        const char* why = ::dlerror();
        *problem = why ? why : "not loadable";
    }
    return handle;
}

bool LibraryLoaded(const std::string& name) { return ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr; }

void* FindSymbol(void* library, const char* symbol) { return ::dlsym(library ? library : RTLD_DEFAULT, symbol); }

}  // namespace platform
