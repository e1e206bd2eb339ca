/*
 * Builds default settings, overlays them with the per-user settings file, and reads and writes
 * options files, all on plain Settings values. Reading the settings file goes through QSettings
 * and replaces a default only where the stored value passes a check. Options files are read
 * through IniStore on top of whatever the caller's Settings already holds, and written as plain
 * text. Shared key tables drive all four read and write functions, so names and fields stay
 * matched between the two formats.
 */
#include "ui/settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <cstdio>
#include <cstdlib>

#include "rules/ini_store.h"

namespace {

constexpr char kOptionsSection[] = "Options";

// The settings in the order both files hold them; an options file has no OptsIniFile.
struct TextKey {
    const char* name;
    // A member pointer names the field without an object, so one table serves both reading into a
    // Settings and writing from one.
    std::string Settings::*field;
};
constexpr TextKey kPathKeys[] = {{"InputDir1", &Settings::InputDir1},
                                 {"InputDir2", &Settings::InputDir2},
                                 {"RulesFile", &Settings::RulesFile},
                                 {"OutputDir", &Settings::OutputDir}};
// Kept out of kPathKeys because the options-file loops run over that table; loading an options
// file therefore leaves OptsIniFile as it was.
constexpr TextKey kOptsIniFileKey = {"OptsIniFile", &Settings::OptsIniFile};

struct SwitchKey {
    const char* name;
    bool Settings::*field;
};
constexpr SwitchKey kSwitchKeys[] = {{"PreserveHierarchy", &Settings::PreserveHierarchy},
                                     {"DateCheck", &Settings::DateCheck},
                                     {"UseSecondDir", &Settings::UseSecondDir}};

std::string HomeFolder() { return QDir::homePath().toStdString(); }

// A folder that already ends in a slash gets no second one: "/" and "a" give "/a", and "/x" and
// "a" give "/x/a".
std::string JoinPath(const std::string& folder, const char* name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// A missing key arrives as an invalid QVariant, fails the type test and leaves *out untouched, so
// the caller's default stands. The length limit counts UTF-8 bytes, not characters.
bool AcceptText(const QVariant& value, std::string* out) {
    if (value.typeId() != QMetaType::QString) return false;
    QByteArray bytes = value.toString().toUtf8();
    if (bytes.size() > static_cast<qsizetype>(kMaxSettingText) || bytes.contains('\0')) return false;
    *out = bytes.toStdString();
    return true;
}

// Read from the file a number comes as text; a file this process wrote earlier may still be held
// by QSettings with the numbers as they were given.
bool AcceptSwitch(const QVariant& value, bool* out) {
    // Ten digits cannot overflow a qlonglong, but they can exceed 32 bits, so the range is tested
    // again below: "4294967295" gives true, "4294967296" is refused, and "-1" does not match,
    // which leaves ok false.
    static const QRegularExpression digits("^[0-9]{1,10}$");
    bool ok = false;
    qlonglong number = -1;
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
            number = value.toLongLong(&ok);
            break;
        case QMetaType::QString:
            if (digits.match(value.toString()).hasMatch()) number = value.toString().toLongLong(&ok);
            break;
        default:
            break;
    }
    if (!ok || number < 0 || number > 0xFFFFFFFFll) return false;
    *out = number != 0;
    return true;
}

}  // namespace

std::string SettingsFilePath() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is ignored in favour of .config in the home folder.
    std::string folder = configHome && configHome[0] == '/' ? configHome : JoinPath(HomeFolder(), ".config");
    return JoinPath(folder, "Velloran/Korvane/Texkiln.conf");
}

std::string ReadCurrentFolder() {
    char buffer[kMaxSettingText];
    // Fails, giving an empty string, also when the path and its terminator do not fit the buffer;
    // DefaultSettings tests for that.
    if (!getcwd(buffer, sizeof buffer)) return {};
    return buffer;
}

Settings DefaultSettings() {
    std::string home = HomeFolder();
    std::string currentFolder = ReadCurrentFolder();
    Settings settings;
    settings.InputDir1 = home + "/src/KVN/data";
    settings.InputDir2 = home + "/src/KVN/debug/addon";
    settings.RulesFile = currentFolder.empty() ? home + "/src/KVN/Texkiln/KVNDXTOptions.cfg"
                                               : JoinPath(currentFolder, "KVNDXTOptions.cfg");
    settings.OutputDir = home + "/src/KVN/debug/addon/dxttex";
    settings.OptsIniFile =
        currentFolder.empty() ? "./KVNTexkiln_opts.ini" : JoinPath(currentFolder, "KVNTexkiln_opts.ini");
    return settings;
}

Settings ReadSettingsFile() {
    Settings settings = DefaultSettings();
    QString path = QString::fromStdString(SettingsFilePath());
    if (!QFileInfo(path).isFile()) return settings;
    QSettings stored(path, QSettings::IniFormat);
    if (stored.status() != QSettings::NoError) return settings;
    // Each key is judged alone, so one refused value costs only its own setting; the results are
    // ignored on purpose.
    for (const TextKey& key : kPathKeys) AcceptText(stored.value(key.name), &(settings.*key.field));
    AcceptText(stored.value(kOptsIniFileKey.name), &(settings.*kOptsIniFileKey.field));
    for (const SwitchKey& key : kSwitchKeys) AcceptSwitch(stored.value(key.name), &(settings.*key.field));
    return settings;
}

void WriteSettingsFile(const Settings& settings) {
    QSettings stored(QString::fromStdString(SettingsFilePath()), QSettings::IniFormat);
    for (const TextKey& key : kPathKeys) stored.setValue(key.name, QString::fromStdString(settings.*key.field));
    stored.setValue(kOptsIniFileKey.name, QString::fromStdString(settings.*kOptsIniFileKey.field));
    // Stored as the numbers 1 and 0, since AcceptSwitch refuses a bool variant and the text
    // "true".
    for (const SwitchKey& key : kSwitchKeys) stored.setValue(key.name, settings.*key.field ? 1 : 0);
    stored.sync();
}

bool ReadOptionsFile(const std::string& path, Settings* settings) {
    const char* file = path.c_str();
    // A failed load returns before any field of the caller's Settings is changed.
    if (!IniStore::Load(file)) return false;
    char buffer[kMaxSettingText + 1];
    for (const TextKey& key : kPathKeys)
        if (IniStore::GetString(file, kOptionsSection, key.name, buffer, nullptr)) settings->*key.field = buffer;
    for (const SwitchKey& key : kSwitchKeys) {
        bool& value = settings->*key.field;
        IniStore::GetBool(file, kOptionsSection, key.name, value, &value);
    }
    // Pairs with the Load above; a return added between the two would skip it.
    IniStore::Release(file);
    return true;
}

bool WriteOptionsFile(const std::string& path, const Settings& settings) {
    // Mode "w" empties an existing file, so the whole section is written anew each time.
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    std::fprintf(file, "[%s]\n", kOptionsSection);
    for (const TextKey& key : kPathKeys) std::fprintf(file, "%s = \"%s\"\n", key.name, (settings.*key.field).c_str());
    for (const SwitchKey& key : kSwitchKeys) std::fprintf(file, "%s = %d\n", key.name, settings.*key.field ? 1 : 0);
    std::fclose(file);
    return true;
}
