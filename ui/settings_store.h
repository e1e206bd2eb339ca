// Settings store of window mode: the eight settings as a plain value, their defaults, the per-user
// settings file ($XDG_CONFIG_HOME/Velloran/Korvane/Texkiln.conf, INI format through QSettings;
// ~/.config when the variable is unset) and the options files of "Load Opts" / "Save Opts". It
// knows nothing of the dialog, which copies its settings to and from a Settings value.
//
// The settings file holds the texts InputDir1, InputDir2, RulesFile, OutputDir and OptsIniFile and
// the switches PreserveHierarchy, DateCheck and UseSecondDir as numbers (1 or 0). When read, a text
// is taken only if it is a single text of at most 259 bytes without a zero character, a switch only
// if it is a whole number from 0 to 4294967295 (non-zero is true); anything else keeps the default.
// An options file is an [Options] section of the same settings but OptsIniFile, which names it.
#pragma once

#include <cstddef>
#include <string>

// The longest text a setting is read as, in bytes.
constexpr size_t kMaxSettingText = 259;

struct Settings {
    std::string InputDir1;
    std::string InputDir2;
    std::string RulesFile;
    std::string OutputDir;
    std::string OptsIniFile;
    bool PreserveHierarchy = false;
    bool DateCheck = false;
    bool UseSecondDir = false;

    bool operator==(const Settings&) const = default;
};

// The defaults: the folders below the home folder (~/src/KVN/data, ~/src/KVN/debug/addon and
// ~/src/KVN/debug/addon/dxttex), the rules and options files in the current folder (fixed
// fallbacks when it cannot be read or is too long), every switch off.
Settings DefaultSettings();
// The defaults, each replaced by its stored value when that is acceptable. Only reads the file.
Settings ReadSettingsFile();
// Writes all eight; a settings file that cannot be written is passed over in silence.
void WriteSettingsFile(const Settings& settings);

// Takes into *settings what the file's [Options] section holds (texts cut to 259 characters,
// switches as IniStore::GetBool reads them); false, with *settings unchanged, when it cannot be read.
bool ReadOptionsFile(const std::string& path, Settings* settings);
// Writes the section's eight lines, texts in double quotes; false when the file cannot be opened.
bool WriteOptionsFile(const std::string& path, const Settings& settings);

std::string SettingsFilePath();
// The current folder, or empty when it cannot be read or is longer than 258 characters.
std::string ReadCurrentFolder();
