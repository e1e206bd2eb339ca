// Shared libraries loaded while the program runs, and their symbols. A library loaded stays
// loaded for the life of the process. Nothing throws.
#pragma once

#include <string>

namespace platform {

// Loads the library at path with every symbol bound now. With global its symbols also serve the
// libraries loaded after it; otherwise none binds to them by accident. Null on failure, with the
// loader's reason in *problem.
void* LoadLibrary(const std::string& path, bool global, std::string* problem);
// True when a library of that file name is loaded already.
bool LibraryLoaded(const std::string& name);
// The symbol's address in library, or in whichever loaded library has it for a null library;
// null when there is none.
void* FindSymbol(void* library, const char* symbol);

}  // namespace platform
