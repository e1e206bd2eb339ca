// The per-user settings file: defaults, what is accepted when read, and what a close writes; and
// the store's Settings value with the settings and options files, without a dialog.
#include <chrono>
#include <filesystem>

#include <QCheckBox>
#include <QSettings>

#include "ui/settings_store.h"
#include "ui_test_support.h"

using uitest::Control;
using uitest::LabelText;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Checks how settings travel between the per-user file, the options file and the dialog. The tests
// on this fixture build a dialog, which reads the settings file as it is constructed and writes it
// when closed, and then inspect its fields, its controls or the file. The derived SettingsValue
// fixture instead passes Settings values straight to the store's read and write functions. A test
// that wants stored values must write the file before it builds the dialog, because later changes
// are not picked up.
class SettingsStore : public uitest::DialogTest {
protected:
    // QSettings keeps a process-wide cache that it refreshes only when the file's time or size
    // changes, so each rewrite gets a time of its own.
    void WriteSettings(const std::string& body) {
        // In an INI file QSettings treats the [General] section as the keys without a group. A
        // body may still open a further section of its own.
        WriteFile(SettingsFile(), "[General]\n" + body);
        // Static, so that the count keeps rising across tests in the same process. Two rewrites
        // within one clock tick still differ, the first being set one second ahead and the next
        // two.
        static int rewrites = 0;
        std::filesystem::last_write_time(SettingsFile(), std::filesystem::file_time_type::clock::now() +
                                                             std::chrono::seconds(++rewrites));
    }

    // The defaulted comparison covers all eight values, so one check compares a whole dialog.
    struct Values {
        std::string inputDir1, inputDir2, rulesFile, outputDir, optsIniFile;
        bool preserveHierarchy, dateCheck, useSecondDir;
        bool operator==(const Values&) const = default;
    };
    // The texts are copied, so the result outlives the dialog. The list is positional and must
    // follow the member order of Values; two switches swapped here would still compile.
    static Values Of(const CMainDlg& d) {
        return {d.InputDir1, d.InputDir2,         d.RulesFile, d.OutputDir,  d.OptsIniFile,
                d.PreserveHierarchy, d.DateCheck, d.UseSecondDir};
    }
};

TEST_F(SettingsStore, FirstStartShowsTheDefaults) {
    // The rules file and options file defaults come from the current folder, while the three
    // directories come from the home folder.
    std::string cwd = std::filesystem::current_path().string();
    CMainDlg dialog(&prompts);
    EXPECT_EQ(dialog.InputDir1, home + "/src/KVN/data");
    EXPECT_EQ(dialog.InputDir2, home + "/src/KVN/debug/addon");
    EXPECT_EQ(dialog.OutputDir, home + "/src/KVN/debug/addon/dxttex");
    EXPECT_EQ(dialog.RulesFile, cwd + "/KVNDXTOptions.cfg");
    EXPECT_EQ(dialog.OptsIniFile, cwd + "/KVNTexkiln_opts.ini");
    EXPECT_EQ(LabelText(&dialog, 1006), home + "/src/KVN/data");
    EXPECT_EQ(LabelText(&dialog, 1007), home + "/src/KVN/debug/addon");
    EXPECT_EQ(LabelText(&dialog, 1014), cwd + "/KVNDXTOptions.cfg");
    EXPECT_EQ(LabelText(&dialog, 1011), home + "/src/KVN/debug/addon/dxttex");
    for (int id : {1013, 1000, 1016}) EXPECT_FALSE(Control<QCheckBox>(&dialog, id)->isChecked()) << id;
    EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "reading writes nothing";
}

TEST_F(SettingsStore, CurrentFolderTooLongForItsBufferGivesTheFallbacks) {
    // Each step adds 41 characters, so the path ends up between 259 and 299 characters long unless
    // it started longer. Short folder names keep each one within the usual file system limit for a
    // single name.
    std::string deep = temp.str();
    while (deep.size() < 259) deep += "/" + std::string(40, 'd');
    std::filesystem::create_directories(deep);
    std::filesystem::current_path(deep);
    // The empty result is what marks the folder as unusable. The two defaults built from it then
    // part ways: the rules file falls back to a path under home, the options file to a relative
    // one.
    EXPECT_EQ(ReadCurrentFolder(), "");
    CMainDlg dialog(&prompts);
    EXPECT_EQ(dialog.RulesFile, home + "/src/KVN/Texkiln/KVNDXTOptions.cfg");
    EXPECT_EQ(dialog.OptsIniFile, "./KVNTexkiln_opts.ini");
}

TEST_F(SettingsStore, SettingsFolderFollowsTheUsersConfigFolder) {
    EXPECT_EQ(SettingsFilePath(), configHome + "/Velloran/Korvane/Texkiln.conf");
    // This sets the variable to an empty text and does not remove it, so an empty value must count
    // the same as none. The fixture's value returns when the object goes out of scope.
    uitest::ScopedEnv unset("XDG_CONFIG_HOME", "");
    EXPECT_EQ(SettingsFilePath(), home + "/.config/Velloran/Korvane/Texkiln.conf");
}

TEST_F(SettingsStore, StoredValuesAreTakenOnlyWhenAcceptable) {
    const std::string defaultDir1 = home + "/src/KVN/data";
    // One slash and 258 letters make 259 bytes, the longest text accepted; the next row adds one
    // byte and is ignored.
    const std::string text259 = "/" + std::string(258, 'a');
    // The letter takes two bytes in UTF-8, so the result holds twice as many bytes as `count`.
    auto accents = [](int count) {
        std::string s;
        for (int i = 0; i < count; ++i) s += "\xC3\xA9";
        return s;
    };
    // 1 + 128 + 65 x 2 = 259 bytes, just within the limit.
    const std::string utf8Of259 = "/" + std::string(128, 'a') + accents(65);  // 194 letters
    // 1 + 130 x 2 = 261 bytes. Its 131 letters would fit easily, so its rejection shows that the
    // limit counts bytes and not letters.
    const std::string utf8Of261 = "/" + accents(130);                         // 131 letters
    struct Case {
        const char* name;
        std::string body;  // lines of the settings file
        std::string expectedInputDir1;
        // The default is off, so false cannot tell an ignored value from a stored zero; only the
        // rows expecting true prove that a number was taken.
        bool expectedUseSecondDir;
    };
    // name, settings file lines, InputDir1 afterwards, UseSecondDir afterwards
    const Case cases[] = {
        {"text of 259 bytes is taken", "InputDir1=" + text259 + "\n", text259, false},
        {"text of 260 bytes is ignored", "InputDir1=/" + std::string(259, 'a') + "\n", defaultDir1, false},
        {"text of 300 bytes is ignored", "InputDir1=/" + std::string(299, 'a') + "\n", defaultDir1, false},
        {"259 bytes of two-byte letters are taken", "InputDir1=" + utf8Of259 + "\n", utf8Of259, false},
        {"two-byte letters past 259 bytes are ignored", "InputDir1=" + utf8Of261 + "\n", defaultDir1, false},
        {"a list is no text", "InputDir1=/a, /b\n", defaultDir1, false},
        {"bytes are no text", "InputDir1=@ByteArray(/a)\n", defaultDir1, false},
        {"environment references stay as written", "InputDir1=$HOME/data\n", "$HOME/data", false},
        {"empty text is taken", "InputDir1=\n", "", false},
        {"switch 1 is true", "UseSecondDir=1\n", defaultDir1, true},
        {"any non-zero number is true", "UseSecondDir=2\n", defaultDir1, true},
        {"largest number is true", "UseSecondDir=4294967295\n", defaultDir1, true},
        {"number beyond 32 bits is ignored", "UseSecondDir=4294967296\n", defaultDir1, false},
        {"switch as a word is ignored", "UseSecondDir=yes\n", defaultDir1, false},
        {"negative switch is ignored", "UseSecondDir=-1\n", defaultDir1, false},
        {"hexadecimal switch is ignored", "UseSecondDir=0x1\n", defaultDir1, false},
        {"empty switch is ignored", "UseSecondDir=\n", defaultDir1, false},
        {"keys of another section are not the settings", "[Other]\nInputDir1=/other\nUseSecondDir=1\n", defaultDir1,
         false},
        {"unreadable lines leave the rest", "garbage line\nUseSecondDir=1\nInputDir1=/kept\n", "/kept", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.body);
        CMainDlg dialog(&prompts);
        EXPECT_EQ(dialog.InputDir1, c.expectedInputDir1);
        EXPECT_EQ(dialog.UseSecondDir, c.expectedUseSecondDir);
        EXPECT_EQ(Control<QCheckBox>(&dialog, 1016)->isChecked(), c.expectedUseSecondDir);
        // No row stores this key, so it must keep its default whatever happens to the keys beside
        // it.
        EXPECT_EQ(dialog.InputDir2, home + "/src/KVN/debug/addon");
    }
}

TEST_F(SettingsStore, CloseWritesAllEightAndTheNextStartReadsThemBack) {
    struct Case {
        const char* name;
        std::string path;
    };
    // name, a path used for every text setting (with a distinct ending)
    const Case cases[] = {
        {"blanks", "/src/KVN/my data"},
        {"INI punctuation", "/a;b=c,d#e [x] \"q\" 'r' \\s"},
        {"leading blank and at sign", " @lead"},
        {"non-ASCII", "/s\xC3\xBC\xC3\x9F/\xE6\x96\x87"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check boxes are toggled below, so each row must start with them off. With the
        // previous row's file still there they would load as on, and the clicks would switch them
        // off.
        std::filesystem::remove(SettingsFile());
        Values written;
        {
            CMainDlg dialog(&prompts);
            dialog.InputDir1 = c.path + "1";
            dialog.InputDir2 = c.path + "2";
            dialog.RulesFile = c.path + ".cfg";
            dialog.OutputDir = c.path + "out";
            dialog.OptsIniFile = c.path + ".ini";
            dialog.RefreshControls();
            dialog.show();
            QTest::mouseClick(Control<QCheckBox>(&dialog, 1013), Qt::LeftButton);
            QTest::mouseClick(Control<QCheckBox>(&dialog, 1016), Qt::LeftButton);
            // Taken after the clicks and before the close, so it holds what the close is expected
            // to write.
            written = Of(dialog);
            dialog.close();
        }
        // Makes sure the clicks reached the fields; otherwise the round trip would only compare
        // switches left at their defaults.
        EXPECT_TRUE(written.preserveHierarchy && written.useSecondDir && !written.dateCheck);
        CMainDlg again(&prompts);
        EXPECT_EQ(Of(again), written);
    }
}

TEST_F(SettingsStore, SwitchesAreWrittenAsOneOrZero) {
    // Any non-zero number reads as true, so 2 and 7 must both come back from the close as 1.
    WriteSettings("UseSecondDir=2\nDateCheck=7\nPreserveHierarchy=0\n");
    {
        CMainDlg dialog(&prompts);
        // The dialog was never shown, and closing it still writes the file.
        dialog.close();
    }
    QSettings stored(QString::fromStdString(SettingsFile()), QSettings::IniFormat);
    EXPECT_EQ(stored.value("UseSecondDir").toString().toStdString(), "1");
    EXPECT_EQ(stored.value("DateCheck").toString().toStdString(), "1");
    EXPECT_EQ(stored.value("PreserveHierarchy").toString().toStdString(), "0");
    // None of these keys was in the file at the start, so the close writes every setting and not
    // only those it had read.
    for (const char* name : {"InputDir1", "InputDir2", "RulesFile", "OutputDir", "OptsIniFile"})
        EXPECT_TRUE(stored.contains(name)) << name;
    // QSettings may answer from its process-wide cache, so the file's own text is searched as
    // well.
    std::string text = ReadFile(SettingsFile());
    EXPECT_NE(text.find("UseSecondDir=1"), std::string::npos) << text;
}

TEST_F(SettingsStore, ReadOnceAtStartWrittenOnceAtClose) {
    WriteSettings("InputDir1=/at start\n");
    CMainDlg dialog(&prompts);
    EXPECT_EQ(dialog.InputDir1, "/at start");
    // The file changes behind the open dialog, which must neither take the new values nor write
    // over them before it closes.
    WriteSettings("InputDir1=/changed meanwhile\nDateCheck=1\n");
    dialog.show();
    QTest::qWait(10);
    EXPECT_EQ(dialog.InputDir1, "/at start");
    EXPECT_NE(ReadFile(SettingsFile()).find("changed meanwhile"), std::string::npos) << "nothing written yet";
    dialog.close();
    QSettings stored(QString::fromStdString(SettingsFile()), QSettings::IniFormat);
    // The close writes what the dialog holds, so the edits made meanwhile are lost: the path
    // returns to the one read at the start and DateCheck=1 becomes 0.
    EXPECT_EQ(stored.value("InputDir1").toString().toStdString(), "/at start");
    EXPECT_EQ(stored.value("DateCheck").toString().toStdString(), "0");
}

TEST_F(SettingsStore, UnwritableSettingsFolderStillCloses) {
    // An ordinary file takes the name of a folder on the settings path, so that folder cannot be
    // created and the write cannot succeed.
    WriteFile(configHome + "/Velloran", "a file where the folder should be");
    CMainDlg dialog(&prompts);
    dialog.show();
    EXPECT_TRUE(dialog.close());
    EXPECT_FALSE(dialog.isVisible());
    // The failed write is silent: the dialog closes as usual and the user is shown no message.
    EXPECT_TRUE(prompts.messages.empty());
}

// The store through its value alone.
class SettingsValue : public SettingsStore {};

TEST_F(SettingsValue, EverySettingRoundTripsThroughTheSettingsFile) {
    EXPECT_EQ(ReadSettingsFile(), DefaultSettings()) << "no file yet";
    struct Case {
        const char* name;
        // The initialisers are positional: five texts, then PreserveHierarchy, DateCheck and
        // UseSecondDir. With a single switch on, two switches swapped in writing or reading would
        // show up.
        Settings value;
    };
    // name, value written (a distinct text per setting, one switch on at a time)
    const Case cases[] = {
        {"Preserve Hierarchy on", {"/a 1", "/a 2", "/a.cfg", "/a out", "/a.ini", true, false, false}},
        {"Date Check on, INI punctuation",
         {"/b;=,#1", "/b [2]", "/b \"q\".cfg", "/b\\out", "@b.ini", false, true, false}},
        {"Use 2nd Input Dir on, non-ASCII",
         {"/s\xC3\xBC\xC3\x9F", "/\xE6\x96\x87", "/r\xC3\xA9.cfg", "/o", "/o.ini", false, false, true}},
        {"empty texts, every switch on", {"", "", "", "", "", true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettingsFile(c.value);
        // In the last row the empty texts must come back empty, so a stored empty value is not
        // replaced by the default.
        EXPECT_EQ(ReadSettingsFile(), c.value);
    }
}

TEST_F(SettingsValue, UnacceptableValuesGiveEachSettingsDefault) {
    // The slash makes this one character longer than kMaxSettingText.
    const std::string tooLong = "/" + std::string(kMaxSettingText, 'x');
    // Every key gets a value that must be refused, so a single one let through makes the
    // comparison with the defaults fail.
    WriteSettings("InputDir1=" + tooLong + "\nInputDir2=/a, /b\nRulesFile=@ByteArray(/r)\nOutputDir=" + tooLong +
                  "\nOptsIniFile=/x, /y\nPreserveHierarchy=yes\nDateCheck=-1\nUseSecondDir=4294967296\n");
    EXPECT_EQ(ReadSettingsFile(), DefaultSettings());

    // The dialog may hold a longer path than the file gives back.
    Settings written = DefaultSettings();
    // Writing does not refuse the long path; it is lost only on reading, where the default takes
    // its place.
    written.OutputDir = tooLong;
    written.DateCheck = true;
    WriteSettingsFile(written);
    Settings read = ReadSettingsFile();
    EXPECT_EQ(read.OutputDir, DefaultSettings().OutputDir);
    // The default is off, so a true here shows that the file was written and that one refused
    // value does not spoil the others.
    EXPECT_TRUE(read.DateCheck);
}

TEST_F(SettingsValue, OptionsFileCarriesEverySettingButItsOwnName) {
    std::string path = temp / "opts.ini";
    const Settings saved{"/s 1", "/s 2", "/s.cfg", "/s out", "/saved.ini", true, false, true};
    ASSERT_TRUE(WriteOptionsFile(path, saved));
    // Differs from `saved` in every field, switches included, so a setting that was not carried
    // over cannot match by chance.
    Settings loaded{"/l 1", "/l 2", "/l.cfg", "/l out", "/loaded.ini", false, true, false};
    ASSERT_TRUE(ReadOptionsFile(path, &loaded));
    Settings expected = saved;
    // The loader keeps its own options file name; the name held in `saved` does not travel through
    // the file.
    expected.OptsIniFile = "/loaded.ini";
    EXPECT_EQ(loaded, expected);

    // After a failed read the caller's settings must be exactly as before, so the caller can go on
    // using them.
    const Settings before = loaded;
    EXPECT_FALSE(ReadOptionsFile(temp / "missing.ini", &loaded));
    EXPECT_EQ(loaded, before) << "nothing taken from a file that cannot be read";
    EXPECT_FALSE(WriteOptionsFile(temp / "no such folder/opts.ini", saved));
}

}  // namespace
