// Peers of the encoder benchmarks: shared libraries built outside the repository from a public
// encoder's own sources, named on the command line as NAME=/path/lib.so:...:LEVEL[,LEVEL...].
// Opened once each (and their peer_init called), never built into the project.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The levels after the last colon of spec; false, with a line on standard error, for one that is
// not a whole number.
inline bool PeerLevels(const char* program, const std::string& spec, size_t from, std::vector<int>* levels) {
    for (size_t at = from; at <= spec.size();) {
        const size_t comma = std::min(spec.find(',', at), spec.size());
        const std::string text = spec.substr(at, comma - at);
        char* end = nullptr;
        const long level = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0') {
            std::fprintf(stderr, "%s: --peer %s: level \"%s\" is not a whole number\n", program, spec.c_str(),
                         text.c_str());
            return false;
        }
        levels->push_back(static_cast<int>(level));
        at = comma + 1;
    }
    return true;
}

// The library at path, opened the first time it is named; null, with a line on standard error.
inline void* PeerLibrary(const char* program, const std::string& spec, const std::string& path,
                         std::map<std::string, void*>* libraries) {
    void*& library = (*libraries)[path];
    if (library) return library;
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s: --peer %s: %s\n", program, spec.c_str(), dlerror());
        libraries->erase(path);
        return nullptr;
    }
    using PeerInitFn = void (*)();
    if (auto init = reinterpret_cast<PeerInitFn>(dlsym(library, "peer_init"))) init();
    return library;
}

}  // namespace bench
