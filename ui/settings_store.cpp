#include "ui/settings_store.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <cstdio>
#include <cstdlib>

#include "rules/ini_store.h"
#include "ui/main_dlg.h"

namespace {

constexpr size_t kMaxText = 259;
constexpr char kOptionsSection[] = "Options";

std::string HomeFolder() { return QDir::homePath().toStdString(); }

std::string JoinPath(const std::string& folder, const char* name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool AcceptText(const QVariant& value, std::string* out) {
    if (value.typeId() != QMetaType::QString) return false;
    QByteArray bytes = value.toString().toUtf8();
    if (bytes.size() > static_cast<qsizetype>(kMaxText) || bytes.contains('\0')) return false;
    *out = bytes.toStdString();
    return true;
}

// Read from the file a number comes as text; a file this process wrote earlier may still be held
// by QSettings with the numbers as they were given.
bool AcceptSwitch(const QVariant& value, bool* out) {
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
    std::string folder = configHome && configHome[0] == '/' ? configHome : JoinPath(HomeFolder(), ".config");
    return JoinPath(folder, "Velloran/Korvane/Texkiln.conf");
}

std::string DefaultInputDir1() { return HomeFolder() + "/src/KVN/data"; }
std::string DefaultInputDir2() { return HomeFolder() + "/src/KVN/debug/addon"; }
std::string DefaultOutputDir() { return HomeFolder() + "/src/KVN/debug/addon/dxttex"; }

std::string DefaultRulesFile(const std::string& currentFolder) {
    if (currentFolder.empty()) return HomeFolder() + "/src/KVN/Texkiln/KVNDXTOptions.cfg";
    return JoinPath(currentFolder, "KVNDXTOptions.cfg");
}

std::string DefaultOptsIniFile(const std::string& currentFolder) {
    if (currentFolder.empty()) return "./KVNTexkiln_opts.ini";
    return JoinPath(currentFolder, "KVNTexkiln_opts.ini");
}

std::string ReadCurrentFolder() {
    char buffer[kMaxText];
    if (!getcwd(buffer, sizeof buffer)) return {};
    return buffer;
}

void CMainDlg::LoadSettingsFromRegistry() {
    std::string currentFolder = ReadCurrentFolder();
    InputDir1 = DefaultInputDir1();
    InputDir2 = DefaultInputDir2();
    RulesFile = DefaultRulesFile(currentFolder);
    OutputDir = DefaultOutputDir();
    OptsIniFile = DefaultOptsIniFile(currentFolder);
    PreserveHierarchy = false;
    DateCheck = false;
    UseSecondDir = false;

    QString path = QString::fromStdString(SettingsFilePath());
    if (!QFileInfo(path).isFile()) return;
    QSettings stored(path, QSettings::IniFormat);
    if (stored.status() != QSettings::NoError) return;
    for (auto [name, setting] : {std::pair{"InputDir1", &InputDir1}, {"InputDir2", &InputDir2},
                                 {"RulesFile", &RulesFile}, {"OutputDir", &OutputDir},
                                 {"OptsIniFile", &OptsIniFile}})
        AcceptText(stored.value(name), setting);
    for (auto [name, setting] : {std::pair{"PreserveHierarchy", &PreserveHierarchy}, {"DateCheck", &DateCheck},
                                 {"UseSecondDir", &UseSecondDir}}) {
        bool on = false;
        if (AcceptSwitch(stored.value(name), &on)) *setting = on;
    }
}

void CMainDlg::SaveSettingsToRegistry() {
    QSettings stored(QString::fromStdString(SettingsFilePath()), QSettings::IniFormat);
    for (auto [name, setting] : {std::pair{"InputDir1", &InputDir1}, {"InputDir2", &InputDir2},
                                 {"RulesFile", &RulesFile}, {"OutputDir", &OutputDir},
                                 {"OptsIniFile", &OptsIniFile}})
        stored.setValue(name, QString::fromStdString(*setting));
    for (auto [name, setting] : {std::pair{"PreserveHierarchy", &PreserveHierarchy}, {"DateCheck", &DateCheck},
                                 {"UseSecondDir", &UseSecondDir}})
        stored.setValue(name, setting->load() ? 1 : 0);
    // A settings file that cannot be written is passed over in silence.
    stored.sync();
}

namespace {

FileRequest OptionsFileRequest(FileRequest::Kind kind, const std::string& optsIniFile) {
    FileRequest request;
    request.kind = kind;
    request.filters = {"Ini Files (*.ini)", "All files (*)"};
    request.initialPath = optsIniFile.substr(0, kMaxText);
    request.defaultSuffix = "ini";
    return request;
}

}  // namespace

void CMainDlg::LoadOptionsFile() {
    QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : this;
    std::optional<std::string> chosen =
        prompts->PickFile(owner, OptionsFileRequest(FileRequest::Kind::Open, OptsIniFile));
    if (!chosen) {
        RefreshControls();
        UpdateEnabling(true, true);
        return;
    }
    OptsIniFile = *chosen;
    // Choosing a file to open makes its folder the current one, so relative paths in the options
    // file name places beside it.
    QDir::setCurrent(QFileInfo(QString::fromStdString(OptsIniFile)).absolutePath());
    const char* path = OptsIniFile.c_str();
    if (!IniStore::Load(path)) {
        prompts->ShowError("Could not read in options", "INFO");
        return;
    }
    char buffer[kMaxText + 1];
    for (auto [name, setting] : {std::pair{"InputDir1", &InputDir1}, {"InputDir2", &InputDir2},
                                 {"RulesFile", &RulesFile}, {"OutputDir", &OutputDir}})
        if (IniStore::GetString(path, kOptionsSection, name, buffer, nullptr)) *setting = buffer;
    for (auto [name, setting] : {std::pair{"PreserveHierarchy", &PreserveHierarchy}, {"DateCheck", &DateCheck},
                                 {"UseSecondDir", &UseSecondDir}}) {
        bool value = setting->load();
        IniStore::GetBool(path, kOptionsSection, name, value, &value);
        *setting = value;
    }
    IniStore::Release(path);
    RefreshControls();
    UpdateEnabling(true, true);
}

void CMainDlg::SaveOptionsFile() {
    QWidget* owner = QApplication::activeWindow() ? QApplication::activeWindow() : this;
    std::optional<std::string> chosen =
        prompts->PickFile(owner, OptionsFileRequest(FileRequest::Kind::Save, OptsIniFile));
    if (!chosen) return;
    OptsIniFile = *chosen;
    std::FILE* file = std::fopen(OptsIniFile.c_str(), "w");
    if (!file) {
        prompts->ShowError("Could not write out options", "Error");
        return;
    }
    std::fputs("[Options]\n", file);
    std::fprintf(file, "InputDir1 = \"%s\"\n", InputDir1.c_str());
    std::fprintf(file, "InputDir2 = \"%s\"\n", InputDir2.c_str());
    std::fprintf(file, "RulesFile = \"%s\"\n", RulesFile.c_str());
    std::fprintf(file, "OutputDir = \"%s\"\n", OutputDir.c_str());
    std::fprintf(file, "PreserveHierarchy = %d\n", PreserveHierarchy ? 1 : 0);
    std::fprintf(file, "DateCheck = %d\n", DateCheck ? 1 : 0);
    std::fprintf(file, "UseSecondDir = %d\n", UseSecondDir ? 1 : 0);
    std::fclose(file);
}
