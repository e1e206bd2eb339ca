// The main dialog's controls, layout, enabling rules, pickers, dropped folders and close request
// (no run).
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>

#include "ui_test_support.h"

using uitest::Control;
using uitest::LabelText;

namespace {

// The tests reach controls by number through Control; the table in the first test shows which
// number belongs to which text. Settings are public fields of the dialog, so a test that sets one
// directly also has to call RefreshControls or UpdateEnabling if it looks at the labels or needs
// the buttons.
class MainDialog : public uitest::DialogTest {};

// Decides which widget class a table row is looked up as, and which checks it gets.
enum class Kind { Label, Button, CheckBox, Log };

TEST_F(MainDialog, HasItsControlsWithTheirTexts) {
    CMainDlg dialog(&prompts);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "KVN Texkiln");
    struct Expected {
        int id;
        Kind kind;
        const char* text;
    };
    // id, kind, text
    const Expected controls[] = {
        {1001, Kind::Button, "Edit"},        {1002, Kind::Button, "Edit"},
        {1004, Kind::Button, "Edit"},        {1003, Kind::Button, "Edit"},
        {1008, Kind::Button, "Load Opts"},   {1015, Kind::Button, "Save Opts"},
        {1010, Kind::Label, "Options:"},     {1013, Kind::CheckBox, "Preserve Hierarchy"},
        {1000, Kind::CheckBox, "Date Check"}, {1016, Kind::CheckBox, "Use 2nd Input Dir"},
        {1005, Kind::Button, "Go"},          {1006, Kind::Label, nullptr},
        {1007, Kind::Label, nullptr},        {1014, Kind::Label, nullptr},
        {1011, Kind::Label, nullptr},        {1012, Kind::Log, nullptr},
    };
    for (const Expected& c : controls) {
        SCOPED_TRACE(c.id);
        switch (c.kind) {
            case Kind::Label:
                // A null text skips the comparison. The rows with 1006, 1007, 1014 and 1011 use it
                // because these labels show paths, not fixed words.
                if (QLabel* label = Control<QLabel>(&dialog, c.id); label && c.text) {
                    EXPECT_EQ(label->text().toStdString(), c.text);
                }
                break;
            case Kind::Button:
                if (QPushButton* button = Control<QPushButton>(&dialog, c.id)) {
                    EXPECT_EQ(button->text().toStdString(), c.text);
                }
                break;
            case Kind::CheckBox:
                if (QCheckBox* box = Control<QCheckBox>(&dialog, c.id)) {
                    EXPECT_EQ(box->text().toStdString(), c.text);
                    EXPECT_TRUE(box->isEnabled());
                }
                break;
            case Kind::Log:
                if (QTextEdit* log = Control<QTextEdit>(&dialog, c.id)) {
                    EXPECT_TRUE(log->isReadOnly());
                }
                break;
        }
    }
    std::vector<std::string> headings;
    // The numbered controls carry object names, so the labels without one are the row headings. A
    // new label without a name would show up here as an extra heading.
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->objectName().isEmpty()) headings.push_back(label->text().toStdString());
    EXPECT_EQ(headings, (std::vector<std::string>{"Input Dir 1:", "Input Dir 2:", "Rules File:", "Output Dir:"}));

    QPushButton* go = Control<QPushButton>(&dialog, 1005);
    // Return reaches Go through this property, as ReturnPressesGo checks; a second default button
    // would compete for the key.
    EXPECT_TRUE(go->isDefault());
    for (int id : {1001, 1002, 1004, 1003, 1008, 1015}) EXPECT_FALSE(Control<QPushButton>(&dialog, id)->isDefault());
}

TEST_F(MainDialog, TabOrderFollowsTheControlList) {
    CMainDlg dialog(&prompts);
    std::vector<int> order;
    QWidget* widget = Control<QWidget>(&dialog, 1001);
    // Follows the focus chain from the first Edit button until it comes round again. The limit of
    // 30 ends the loop if the chain never returns to the start; 11 entries are expected.
    do {
        // Object names are seven characters followed by the number, which mid(7) cuts out. Labels
        // do not take the tab focus and are passed over; a focusable widget without a number would
        // enter as 0 and fail the comparison.
        if (widget->focusPolicy() & Qt::TabFocus) order.push_back(widget->objectName().mid(7).toInt());
        widget = widget->nextInFocusChain();
    } while (widget && widget != Control<QWidget>(&dialog, 1001) && order.size() < 30);
    EXPECT_EQ(order, (std::vector<int>{1001, 1002, 1004, 1003, 1008, 1015, 1013, 1000, 1016, 1005, 1012}));
}

TEST_F(MainDialog, RightColumnAndLogFollowTheWindowSize) {
    CMainDlg dialog(&prompts);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const int rightColumn[] = {1008, 1015, 1010, 1013, 1000, 1016, 1005};
    const int leftColumn[] = {1001, 1006, 1002, 1007, 1004, 1014, 1003, 1011};

    auto geometry = [&](int id) { return Control<QWidget>(&dialog, id)->geometry(); };
    QSize start = dialog.size();
    std::map<int, QRect> first;
    // The geometries at the starting size are the reference for each later size.
    for (int id : rightColumn) first[id] = geometry(id);
    for (int id : leftColumn) first[id] = geometry(id);
    QRect firstLog = geometry(1012);

    // Nothing overlaps at the starting size, and each switch shows its whole text.
    for (int right : rightColumn)
        for (int left : leftColumn)
            EXPECT_FALSE(first[right].intersects(first[left])) << right << " over " << left;
    // Go is the lowest control of the right column, so the log has to begin below it.
    EXPECT_LE(geometry(1005).bottom(), firstLog.top());
    EXPECT_TRUE(dialog.rect().contains(firstLog));
    for (int id : {1013, 1000, 1016, 1008, 1015, 1005})
        EXPECT_GE(geometry(id).width(), Control<QWidget>(&dialog, id)->sizeHint().width()) << id;

    // The amounts are added to the starting size, not to the size of the case before. The last
    // case, with 0 and 0, thus shows that shrinking back leaves nothing displaced.
    struct Case {
        const char* name;
        int wider, taller;
    };
    // name, width added, height added
    const Case cases[] = {{"wider", 240, 0}, {"taller", 0, 180}, {"both", 90, 60}, {"back to the start", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.resize(start.width() + c.wider, start.height() + c.taller);
        // Lets the resize and the new layout take effect before anything is measured.
        QTest::qWait(20);
        // If the window did not take the size asked for, the comparisons below would mean nothing,
        // so the test ends here.
        ASSERT_EQ(dialog.size(), QSize(start.width() + c.wider, start.height() + c.taller));
        // The right column moves with the right edge and never down: 240 wider shifts it by 240,
        // 180 taller not at all.
        for (int id : rightColumn) EXPECT_EQ(geometry(id), first[id].translated(c.wider, 0)) << id;
        for (int id : leftColumn) EXPECT_EQ(geometry(id), first[id]) << id;
        // The log's top left corner stays and its other edges follow the window: at 90 wider and
        // 60 taller it grows by just that much.
        EXPECT_EQ(geometry(1012), firstLog.adjusted(0, 0, c.wider, c.taller));
    }
}

TEST_F(MainDialog, SecondFolderControlsFollowTheirSwitchWhileIdle) {
    CMainDlg dialog(&prompts);
    dialog.show();
    // Also checks that the label and the button agree, so that one value can stand for both.
    auto secondEnabled = [&] {
        bool button = Control<QPushButton>(&dialog, 1002)->isEnabled();
        EXPECT_EQ(Control<QLabel>(&dialog, 1007)->isEnabled(), button);
        return button;
    };
    EXPECT_FALSE(secondEnabled());
    // The steps build on each other in one dialog, as each click flips a switch from the state the
    // last step left. The clicks on other switches show that these do not touch the second
    // folder's controls.
    struct Step {
        const char* name;
        int box;
        bool expectedSecond;
    };
    // name, check box clicked, second folder controls enabled afterwards
    const Step steps[] = {
        {"tick Use 2nd Input Dir", 1016, true},
        {"tick Date Check", 1000, true},
        {"tick Preserve Hierarchy", 1013, true},
        {"clear Use 2nd Input Dir", 1016, false},
        {"clear Date Check", 1000, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        QTest::mouseClick(Control<QCheckBox>(&dialog, step.box), Qt::LeftButton);
        EXPECT_EQ(secondEnabled(), step.expectedSecond);
    }
    // 1016 and 1000 were clicked twice and are off again; 1013 was clicked once and stays on.
    EXPECT_FALSE(dialog.UseSecondDir);
    EXPECT_FALSE(dialog.DateCheck);
    EXPECT_TRUE(dialog.PreserveHierarchy);
    for (int id : {1001, 1004, 1003, 1008, 1015, 1005}) EXPECT_TRUE(Control<QPushButton>(&dialog, id)->isEnabled());
}

TEST_F(MainDialog, FolderPickersSetTheirFolder) {
    struct Case {
        int button;
        int label;
        // A pointer to member lets one loop read and compare a different field of the dialog for
        // each case.
        std::string CMainDlg::*setting;
        const char* title;
    };
    // Edit button, its label, the setting, the browser's title
    const Case cases[] = {
        {1001, 1006, &CMainDlg::InputDir1, "Pick Input Directory 1"},
        {1002, 1007, &CMainDlg::InputDir2, "Pick Input Directory 2"},
        {1003, 1011, &CMainDlg::OutputDir, "Pick Output Directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Each case has its own prompts, so the questions are counted from zero.
        uitest::ScriptedPrompts answers;
        CMainDlg dialog(&answers);
        // Without the switch the second folder's Edit button is disabled and the click in the 1002
        // case would do nothing.
        dialog.UseSecondDir = true;
        dialog.UpdateEnabling(true, true);
        dialog.show();
        std::string before = dialog.*c.setting;

        // An empty optional plays the user who cancels the browser; the setting must stay as it
        // was.
        answers.folderAnswers = {std::nullopt};
        QTest::mouseClick(Control<QPushButton>(&dialog, c.button), Qt::LeftButton);
        EXPECT_EQ(dialog.*c.setting, before) << "cancelled";

        std::string chosen = temp / "picked folder, with blanks";
        answers.folderAnswers = {chosen};
        QTest::mouseClick(Control<QPushButton>(&dialog, c.button), Qt::LeftButton);
        EXPECT_EQ(dialog.*c.setting, chosen);
        EXPECT_EQ(LabelText(&dialog, c.label), chosen);

        ASSERT_EQ(answers.folderQuestions.size(), 2u);
        EXPECT_EQ(answers.folderQuestions[0].title, c.title);
        EXPECT_EQ(answers.folderQuestions[0].current, before);
        // The second question still starts from the old folder, because the cancelled one changed
        // nothing.
        EXPECT_EQ(answers.folderQuestions[1].current, before);
    }
}

TEST_F(MainDialog, AFolderDroppedOnAFolderRowBecomesThatFolder) {
    const std::string folder = temp / "dropped folder", file = temp / "a file.tga";
    std::filesystem::create_directories(folder);
    testsupport::WriteFile(file, "not a folder");
    struct Case {
        const char* name;
        int widget;  // dropped on its middle
        std::vector<std::string> urls;
        // When null, the drop must leave the four settings as they were.
        std::string CMainDlg::*setting;  // the one that changes, or null
        int label;
    };
    // name, dropped on, what, the setting it sets and its label
    const Case cases[] = {
        {"on input 1's folder", 1006, {folder}, &CMainDlg::InputDir1, 1006},
        {"on input 2's Edit button", 1002, {folder}, &CMainDlg::InputDir2, 1007},
        {"on the output folder", 1011, {folder}, &CMainDlg::OutputDir, 1011},
        {"on the rules file's row", 1014, {folder}, nullptr, 0},
        {"a file, not a folder", 1006, {file}, nullptr, 0},
        {"two folders at once", 1006, {folder, folder}, nullptr, 0},
        {"on the log", 1012, {folder}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each case, so that a folder set by one drop cannot hide a failure in
        // the next.
        CMainDlg dialog(&prompts);
        dialog.InputDir1 = "/in1";
        dialog.InputDir2 = "/in2";
        dialog.RulesFile = "/rules.cfg";
        dialog.OutputDir = "/out";
        dialog.RefreshControls();
        dialog.show();
        // The drag and drop events keep only a pointer to this data, so it has to outlive both of
        // them.
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& url : c.urls) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(url)));
        data.setUrls(urls);
        // The events go to the dialog itself, with a position in its coordinates, so the dialog
        // has to work out the row from the point. The second folder's button counts as a target
        // even though it is disabled in a new dialog.
        const QPoint at = Control<QWidget>(&dialog, c.widget)->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&dialog, &enter);
        // The drag is accepted in each case, even for a file or two folders; what was dropped and
        // where is judged at the drop.
        EXPECT_TRUE(enter.isAccepted()) << "a drag with addresses is welcome while idle";
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&dialog, &drop);
        const std::pair<std::string CMainDlg::*, const char*> settings[] = {{&CMainDlg::InputDir1, "/in1"},
                                                                            {&CMainDlg::InputDir2, "/in2"},
                                                                            {&CMainDlg::RulesFile, "/rules.cfg"},
                                                                            {&CMainDlg::OutputDir, "/out"}};
        for (const auto& [setting, before] : settings) {
            // With a null setting no entry compares equal, so each field is expected to keep its
            // old value.
            EXPECT_EQ(dialog.*setting, setting == c.setting ? folder : std::string(before));
        }
        if (c.setting) {
            EXPECT_EQ(LabelText(&dialog, c.label), folder);
        }
    }
}

TEST_F(MainDialog, RulesFilePickerOffersConfigFiles) {
    CMainDlg dialog(&prompts);
    dialog.show();
    // The path is 7 + 300 + 4 = 311 characters long, more than the picker is given as its starting
    // path.
    dialog.RulesFile = "/rules/" + std::string(300, 'r') + ".cfg";
    // The answers are used in order: the first click is cancelled, the second picks a file.
    prompts.fileAnswers = {std::nullopt, std::string(temp / "my rules.cfg")};
    QTest::mouseClick(Control<QPushButton>(&dialog, 1004), Qt::LeftButton);
    EXPECT_EQ(dialog.RulesFile.size(), 311u) << "cancelled: unchanged";
    QTest::mouseClick(Control<QPushButton>(&dialog, 1004), Qt::LeftButton);
    EXPECT_EQ(dialog.RulesFile, temp / "my rules.cfg");
    EXPECT_EQ(LabelText(&dialog, 1014), temp / "my rules.cfg");

    ASSERT_EQ(prompts.fileQuestions.size(), 2u);
    const FileRequest& request = prompts.fileQuestions[0];
    EXPECT_EQ(request.kind, FileRequest::Kind::Open);
    EXPECT_EQ(request.filters, (std::vector<std::string>{"Config files (*.cfg)", "All files (*)"}));
    EXPECT_EQ(request.defaultSuffix, "cfg");
    // The starting path is cut to 259 characters, here "/rules/" and 252 times the letter r, while
    // the setting itself keeps its full length.
    EXPECT_EQ(request.initialPath, ("/rules/" + std::string(300, 'r') + ".cfg").substr(0, 259));
}

TEST_F(MainDialog, EscapeDoesNotCloseButTheCloseRequestDoes) {
    CMainDlg dialog(&prompts);
    QSignalSpy finished(&dialog, &QDialog::finished);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // A plain QDialog closes on Escape, so this checks that the main dialog overrides that.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTest::qWait(20);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(finished.count(), 0);
    // Escape must not save either: the settings file appears only with the real close below.
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));

    // With no run going the request is granted at once, so close() returns true, unlike during a
    // run.
    EXPECT_TRUE(dialog.close());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(std::filesystem::exists(SettingsFile()));
}

TEST_F(MainDialog, ReturnPressesGo) {
    CMainDlg dialog(&prompts);
    // The missing input and rules leave the run nothing to convert, so it ends soon after it has
    // begun.
    dialog.InputDir1 = temp / "missing input";
    dialog.RulesFile = temp / "missing.cfg";
    dialog.OutputDir = temp / "out";
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Return);
    // The first log line is there as soon as the key press returns, before any waiting.
    EXPECT_NE(uitest::LogText(dialog.logView.control()).find("Begin processing"), std::string::npos);
    // Lets the run end by itself, so that the dialog is not destroyed with a worker still going.
    ASSERT_TRUE(uitest::WaitUntil([&] { return !dialog.IsRunning(); }));
}

}  // namespace
