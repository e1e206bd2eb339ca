// "Load Opts" and "Save Opts": the options file's exact text, what loading takes, and failures.
#include <QCheckBox>
#include <QPushButton>

#include "ui_test_support.h"

using testsupport::ReadFile;
using testsupport::WriteFile;
using uitest::Control;
using uitest::LabelText;

namespace {

// Drives the dialog's load and save buttons with real mouse clicks, while a scripted prompt object
// hands back file paths in place of a file dialog. Each test queues its answers in `fileAnswers`
// before the click, because the click runs the whole question and answer at once. Results are then
// read from the dialog's public fields, from its numbered controls and from the file on disk. The
// base fixture gives each test its own home and settings folder and restores the process's current
// folder afterwards, which matters because a load changes it.
class OptionsFile : public uitest::DialogTest {
protected:
    void ClickLoad(CMainDlg& dialog) { QTest::mouseClick(Control<QPushButton>(&dialog, 1008), Qt::LeftButton); }
    void ClickSave(CMainDlg& dialog) { QTest::mouseClick(Control<QPushButton>(&dialog, 1015), Qt::LeftButton); }

    // The fields are plain data, so the controls stay stale until RefreshControls runs. The paths
    // contain blanks to make quoting matter, and DateCheck differs from the other two switches so
    // that a writer putting out one constant is caught.
    void SetAll(CMainDlg& dialog, const std::string& base) {
        dialog.InputDir1 = base + "/in one";
        dialog.InputDir2 = base + "/in two";
        dialog.RulesFile = base + "/rules file.cfg";
        dialog.OutputDir = base + "/out put";
        dialog.PreserveHierarchy = true;
        dialog.DateCheck = false;
        dialog.UseSecondDir = true;
        dialog.RefreshControls();
    }
};

TEST_F(OptionsFile, SaveWritesExactlyTheEightLines) {
    CMainDlg dialog(&prompts);
    dialog.show();
    SetAll(dialog, "/src/K V N");
    // Taken before the click, because a save replaces OptsIniFile with the chosen file while the
    // question must still have offered the old one.
    std::string offered = dialog.OptsIniFile;
    std::string target = temp / "saved opts.ini";
    prompts.fileAnswers = {target};
    ClickSave(dialog);

    // Comparing the whole text pins the key order, the quotes around paths, the blanks around each
    // equals sign and the switches written as 1 or 0.
    EXPECT_EQ(ReadFile(target),
              "[Options]\n"
              "InputDir1 = \"/src/K V N/in one\"\n"
              "InputDir2 = \"/src/K V N/in two\"\n"
              "RulesFile = \"/src/K V N/rules file.cfg\"\n"
              "OutputDir = \"/src/K V N/out put\"\n"
              "PreserveHierarchy = 1\n"
              "DateCheck = 0\n"
              "UseSecondDir = 1\n");
    EXPECT_EQ(dialog.OptsIniFile, target);
    // This has to stop the test on failure, since the next line indexes the first question.
    ASSERT_EQ(prompts.fileQuestions.size(), 1u);
    const FileRequest& request = prompts.fileQuestions[0];
    EXPECT_EQ(request.kind, FileRequest::Kind::Save);
    EXPECT_EQ(request.filters, (std::vector<std::string>{"Ini Files (*.ini)", "All files (*)"}));
    EXPECT_EQ(request.defaultSuffix, "ini");
    EXPECT_EQ(request.initialPath, offered);
    EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "the settings file is written only at close";
}

TEST_F(OptionsFile, SaveThenLoadGivesBackEveryValue) {
    std::string target = temp / "round trip.ini";
    CMainDlg saver(&prompts);
    SetAll(saver, temp / "with blanks and, commas");
    prompts.fileAnswers = {target};
    ClickSave(saver);

    // The loader gets its own prompts, so the question checked at the end is the load's and not
    // the save already recorded in `prompts`.
    uitest::ScriptedPrompts loading;
    CMainDlg loader(&loading);
    loader.show();
    loading.fileAnswers = {target};
    ClickLoad(loader);
    EXPECT_EQ(loader.InputDir1, saver.InputDir1);
    EXPECT_EQ(loader.InputDir2, saver.InputDir2);
    EXPECT_EQ(loader.RulesFile, saver.RulesFile);
    EXPECT_EQ(loader.OutputDir, saver.OutputDir);
    EXPECT_TRUE(loader.PreserveHierarchy);
    EXPECT_FALSE(loader.DateCheck);
    EXPECT_TRUE(loader.UseSecondDir);
    EXPECT_EQ(loader.OptsIniFile, target);
    // The test never calls RefreshControls on the loader, so matching labels and check boxes show
    // that a successful load refreshes them itself.
    EXPECT_EQ(LabelText(&loader, 1006), saver.InputDir1);
    EXPECT_EQ(LabelText(&loader, 1011), saver.OutputDir);
    EXPECT_TRUE(Control<QCheckBox>(&loader, 1013)->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(&loader, 1016)->isChecked());
    EXPECT_TRUE(Control<QPushButton>(&loader, 1002)->isEnabled()) << "second folder follows the loaded switch";
    ASSERT_EQ(loading.fileQuestions.size(), 1u);
    EXPECT_EQ(loading.fileQuestions[0].kind, FileRequest::Kind::Open);
    EXPECT_EQ(loading.fileQuestions[0].filters, (std::vector<std::string>{"Ini Files (*.ini)", "All files (*)"}));
    EXPECT_EQ(loading.fileQuestions[0].defaultSuffix, "ini");
    EXPECT_TRUE(loading.messages.empty());
}

TEST_F(OptionsFile, LoadTakesOnlyWhatTheOptionsSectionSays) {
    struct Case {
        const char* name;
        const char* text;
        const char* inputDir1;  // expected; null: unchanged
        const char* rulesFile;  // expected; null: unchanged
        // Unlike the paths, the switches have no marker for "unchanged": a row whose file gives no
        // usable value must repeat the starting value, false here and true for UseSecondDir.
        bool dateCheck;
        bool useSecondDir;
    };
    // name, options file, InputDir1, RulesFile, DateCheck, UseSecondDir afterwards
    // (before loading: DateCheck false, UseSecondDir true)
    const Case cases[] = {
        {"only a DateCheck of yes", "[Options]\nDateCheck = yes\n", nullptr, nullptr, true, true},
        {"a DateCheck of maybe changes nothing", "[Options]\nDateCheck = maybe\n", nullptr, nullptr, false, true},
        {"switch words", "[Options]\nDateCheck = True\nUseSecondDir = no\n", nullptr, nullptr, true, false},
        {"unquoted path ends at its first blank", "[Options]\nInputDir1 = /src/my data\n", "/src/my", nullptr,
         false, true},
        {"single quotes, any key case, comments",
         "; saved by hand\n[options]\nrulesfile = '/r/x y.cfg'\nINPUTDIR1=\"/a b\"\n", "/a b", "/r/x y.cfg", false,
         true},
        {"empty value keeps the setting", "[Options]\nInputDir1 = \"\"\nRulesFile =\n", nullptr, nullptr, false,
         true},
        {"other sections are not read", "[Other]\nInputDir1 = /other\nDateCheck = 1\n[Options]\nOutputDir = /o\n",
         nullptr, nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = temp / "case.ini";
        WriteFile(path, c.text);
        // New prompts and a new dialog for each row keep values loaded by one row from passing as
        // results of the next.
        uitest::ScriptedPrompts answers;
        CMainDlg dialog(&answers);
        // Opposite starting values let the "switch words" row show both directions: True turns
        // DateCheck on and no turns UseSecondDir off.
        dialog.DateCheck = false;
        dialog.UseSecondDir = true;
        // These cannot be constants: the default rules path is built from the current folder, and
        // the first row's load has already moved that to the temporary folder.
        std::string dir1 = dialog.InputDir1, rules = dialog.RulesFile;
        answers.fileAnswers = {path};
        ClickLoad(dialog);
        EXPECT_EQ(dialog.InputDir1, c.inputDir1 ? c.inputDir1 : dir1);
        EXPECT_EQ(dialog.RulesFile, c.rulesFile ? c.rulesFile : rules);
        EXPECT_EQ(dialog.DateCheck, c.dateCheck);
        EXPECT_EQ(dialog.UseSecondDir, c.useSecondDir);
        EXPECT_EQ(Control<QCheckBox>(&dialog, 1000)->isChecked(), c.dateCheck);
        EXPECT_TRUE(answers.messages.empty());
    }
}

TEST_F(OptionsFile, LoadCutsLongPathsTo259Characters) {
    std::string path = temp / "long.ini";
    std::string longPath = "/" + std::string(400, 'p');
    WriteFile(path, "[Options]\nOutputDir = \"" + longPath + "\"\n");
    CMainDlg dialog(&prompts);
    prompts.fileAnswers = {path};
    ClickLoad(dialog);
    // The file holds 401 characters, and the expected value is the slash plus the first 258
    // letters. An options file's long path is shortened, whereas the settings file's is ignored in
    // favour of the default.
    EXPECT_EQ(dialog.OutputDir, longPath.substr(0, 259));
}

TEST_F(OptionsFile, CancelledLoadRefreshesAndCancelledSaveDoesNothing) {
    CMainDlg dialog(&prompts);
    dialog.show();
    std::string opts = dialog.OptsIniFile;
    // Changing the fields without a refresh makes them differ from the controls, so that a later
    // refresh can be seen.
    dialog.InputDir1 = "/not yet shown";
    dialog.UseSecondDir = true;
    // No answer is queued, so this click and the load below are both cancelled. After the save the
    // label must still show the old text.
    ClickSave(dialog);
    EXPECT_EQ(LabelText(&dialog, 1006), home + "/src/KVN/data");
    EXPECT_EQ(dialog.OptsIniFile, opts);
    EXPECT_FALSE(Control<QPushButton>(&dialog, 1002)->isEnabled());

    ClickLoad(dialog);
    EXPECT_EQ(LabelText(&dialog, 1006), "/not yet shown");
    EXPECT_TRUE(Control<QCheckBox>(&dialog, 1016)->isChecked());
    EXPECT_TRUE(Control<QPushButton>(&dialog, 1002)->isEnabled());
    EXPECT_EQ(dialog.OptsIniFile, opts);
    // Two recorded questions show that both clicks reached the prompt, so the unchanged path is
    // the result of cancelling and not of a click that did nothing.
    EXPECT_EQ(prompts.fileQuestions.size(), 2u);
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(OptionsFile, UnreadableFileIsReportedAndOfferedNextTime) {
    CMainDlg dialog(&prompts);
    dialog.show();
    // The file is never created, so the failure comes at reading, after the prompt has already
    // returned a path.
    std::string gone = temp / "deleted after choosing.ini";
    std::string dir1 = dialog.InputDir1;
    dialog.InputDir1 = "/changed, not shown";
    prompts.fileAnswers = {gone, std::nullopt};
    ClickLoad(dialog);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, "Could not read in options");
    EXPECT_EQ(prompts.messages[0].caption, "INFO");
    EXPECT_TRUE(prompts.messages[0].error);
    // The chosen path is kept although reading failed, which is why the second load below starts
    // from it.
    EXPECT_EQ(dialog.OptsIniFile, gone);
    EXPECT_EQ(LabelText(&dialog, 1006), dir1) << "controls are not refreshed";

    ClickLoad(dialog);
    ASSERT_EQ(prompts.fileQuestions.size(), 2u);
    EXPECT_EQ(prompts.fileQuestions[1].initialPath, gone);
}

TEST_F(OptionsFile, UnwritableFileIsReported) {
    CMainDlg dialog(&prompts);
    // The parent folder does not exist and saving does not create it, so the write fails.
    std::string target = temp / "no such folder/opts.ini";
    prompts.fileAnswers = {target};
    ClickSave(dialog);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, "Could not write out options");
    EXPECT_EQ(prompts.messages[0].caption, "Error");
    EXPECT_TRUE(prompts.messages[0].error);
    // As with a failed load, the chosen path stays as the one to offer next.
    EXPECT_EQ(dialog.OptsIniFile, target);
}

TEST_F(OptionsFile, LoadingMakesTheFilesFolderCurrent) {
    std::string folder = temp / "opts folder";
    WriteFile(folder + "/a.ini", "[Options]\nRulesFile = rules.cfg\n");
    CMainDlg dialog(&prompts);
    prompts.fileAnswers = {folder + "/a.ini"};
    ClickLoad(dialog);
    // The loaded rules file stays a bare relative name, so the process's current folder decides
    // which file it means. Moving to the options file's folder makes the name resolve beside that
    // file.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(folder));
    EXPECT_EQ(dialog.RulesFile, "rules.cfg");
}

}  // namespace
