// The program's Qt side (window mode, the crash dialog, message boxes) is a module beside the
// executable (or in the system install's module folder), "texkiln-window.so", loaded the first
// time it is needed. Command-line runs and worker processes then start without the Qt libraries,
// whose loading would take most of their start-up. The module uses the executable's own code
// (batch, rules, log) through the symbols the executable exports, so there is one copy of every
// part in the process.
#pragma once

#include <string>

struct WindowModule {
    int (*runWindowMode)();                                                // ui/window_mode.h
    int (*runCrashDialog)(const std::string& report, bool debugEnabled);  // crash/crash_dialog.h
    void (*showError)(const std::string& text);                            // a message box "Error"
};

// The name of the function the module exports; it returns the module's WindowModule.
inline constexpr const char* kWindowModuleEntry = "texkiln_window_module";
inline constexpr const char* kWindowModuleFile = "texkiln-window.so";

// Where a module of the program is: beside the executable (the build tree, the bundle) when it is
// there, else in kInstalledModuleFolder (app/installed_folders.h), relative to that folder.
std::string ModuleFilePath(const std::string& file);

// Loads the module once from ModuleFilePath. Null when it cannot
// be loaded; *problem (if given) then says why.
const WindowModule* LoadWindowModule(std::string* problem = nullptr);

// "Could not load required file texkiln-window.so (<why>). Please reinstall the application."
std::string MissingWindowModuleMessage(const std::string& problem);

// A CrashDialogRunner that loads the module first; without it, no dialog.
int RunCrashDialogFromModule(const std::string& report, bool debugEnabled);
