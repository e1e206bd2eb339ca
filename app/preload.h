// Library preload. A relocatable bundle carries its image libraries in the folder AppDLLs beside
// the executable, which finds them there through its RUNPATH ($ORIGIN/AppDLLs); PreloadLibraries
// makes sure every one of them is there and loaded, in the order of kPreloadLibraries (each after
// the libraries it needs), before anything else runs. Without that folder (an install that uses the
// system's libraries) there is nothing to do. A library that is missing or cannot be loaded ends
// the process with exit status 1 and the message "Could not load required file AppDLLs/<name>.
// Please reinstall the application.", in a message box when a display is available, else on
// standard error.
#pragma once

#include <span>
#include <string>

#include "app/preload_libraries.h"

// Loads libraries from executableFolder/AppDLLs, in order. True when every one is in the process,
// or when there is no such folder; otherwise false with *missing naming the first that is not.
// A library the process has already loaded under the same name (found at start through the
// RUNPATH, or where the user pointed LD_LIBRARY_PATH) is not loaded a second time.
bool LoadAppLibraries(const std::string& executableFolder, std::span<const char* const> libraries,
                      std::string* missing);

// "Could not load required file AppDLLs/<name>. Please reinstall the application."
std::string MissingLibraryMessage(const std::string& name);

// The entry's first step: returns only when all of kPreloadLibraries are in place.
void PreloadLibraries();
