// Settings store of the main dialog: the defaults of its eight settings, the per-user settings file
// ($XDG_CONFIG_HOME/Velloran/Korvane/Texkiln.conf, INI format through QSettings; ~/.config when the
// variable is unset) and the options files of "Load Opts" / "Save Opts". The settings themselves are
// fields of CMainDlg; the operations that act on them are its members (settings_store.cpp).
//
// The settings file holds the texts InputDir1, InputDir2, RulesFile, OutputDir and OptsIniFile and
// the switches PreserveHierarchy, DateCheck and UseSecondDir as numbers (1 or 0). When read, a text
// is taken only if it is a single text of at most 259 bytes without a zero character, a switch only
// if it is a whole number from 0 to 4294967295 (non-zero is true); anything else keeps the default.
#pragma once

#include <string>

std::string SettingsFilePath();

// The fixed defaults, with ~ standing for the user's home folder.
std::string DefaultInputDir1();
std::string DefaultInputDir2();
std::string DefaultOutputDir();
// Both from the current folder, read at most 258 characters long; fixed fallbacks when it is not.
std::string DefaultRulesFile(const std::string& currentFolder);
std::string DefaultOptsIniFile(const std::string& currentFolder);
// The current folder, or empty when it cannot be read or is longer than 258 characters.
std::string ReadCurrentFolder();
