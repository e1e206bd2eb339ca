// Conversion runs through the dialog (Go / Stop, one or two passes, the summary, the close request
// during a run, a screenshot of the dialog afterwards) and one run on its own, without a dialog.
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTextEdit>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>

#include "ui_test_support.h"

using testsupport::WriteFile;
using uitest::Control;
using uitest::LogLines;
using uitest::LogText;
using uitest::LogRun;

namespace {

// An uncompressed 32-bit TGA, top row first, with alpha graded across the image.
std::string Tga(int width, int height) {
    // The 18-byte TGA header starts as zeros, so the fields not set below, such as the ID length
    // and the colour map, read as absent.
    std::string bytes(18, '\0');
    bytes[2] = 2;
    // Width and height are 16-bit values, low byte first: a width of 12 is stored as 12 and 0, one
    // of 300 would be 44 and 1.
    bytes[12] = static_cast<char>(width & 0xFF);
    bytes[13] = static_cast<char>(width >> 8);
    bytes[14] = static_cast<char>(height & 0xFF);
    bytes[15] = static_cast<char>(height >> 8);
    bytes[16] = 32;
    // The low four bits of 0x28 give 8 bits of alpha, and 0x20 says that the first row stored is
    // the top one.
    bytes[17] = 0x28;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A pixel is stored as blue, green, red, alpha. The cast keeps the low byte, so blue
            // at x = 9 is 270 - 256 = 14.
            bytes += static_cast<char>(x * 30);
            bytes += static_cast<char>(y * 30);
            bytes += static_cast<char>(200);
            // In an 8 by 8 image alpha runs from 40 at the top left to 40 + 14 * 10 = 180 at the
            // bottom right.
            bytes += static_cast<char>(40 + (x + y) * 10);
        }
    return bytes;
}

// The section name matches skipme.tga without its extension; the tests expect that file in the
// skipped list because of it.
const char kRules[] =
    "[__DEFAULT_KVNDXTOPTIONS__]\n"
    "HighQuality = no\n"
    "[skipme]\n"
    "Skip = yes\n";

// The fixture shares its name with the class under test, so a test that wants that class has to
// write ::ConversionRun. The constructor lays out the input trees; a dialog test then calls
// MakeDialog, ClickGo and WaitForDone in that order.
class ConversionRun : public uitest::DialogTest {
protected:
    std::string input1 = temp / "input one";
    std::string input2 = temp / "input two";
    std::string empty = temp / "nothing here";
    std::string output = temp / "out";
    std::string rules = temp / "rules.cfg";
    // Not owned: the test holds the dialog. Once the test destroys it, DoneShown must not run
    // until MakeDialog has set this pointer again.
    CMainDlg* dialog_ = nullptr;  // the last one made

    // The expected counts come from this tree: input1 holds five .tga files, one of them in a
    // subfolder, and input2 holds two, so a run over both treats 7 images. The .txt files are not
    // counted. A file added here changes the "1/   5" texts and the totals in the tests.
    ConversionRun() {
        WriteFile(input1 + "/a.tga", Tga(8, 8));
        WriteFile(input1 + "/broken.tga", "not an image at all");
        WriteFile(input1 + "/odd.tga", Tga(12, 8));
        WriteFile(input1 + "/skipme.tga", Tga(8, 8));
        WriteFile(input1 + "/sub/c.tga", Tga(16, 8));
        WriteFile(input1 + "/notes.txt", "no image");
        WriteFile(input2 + "/d.tga", Tga(8, 8));
        WriteFile(input2 + "/bad2.tga", "broken too");
        WriteFile(empty + "/readme.txt", "nothing to convert");
        WriteFile(rules, kRules);
    }

    // The fields are set directly, so RefreshControls and UpdateEnabling have to follow to bring
    // the controls in line with them.
    std::unique_ptr<CMainDlg> MakeDialog(const std::string& first, bool secondPass) {
        auto dialog = std::make_unique<CMainDlg>(&prompts);
        dialog->InputDir1 = first;
        // Filled in even when secondPass is false, so that a test can tick the second folder's
        // switch during a run and get a second pass over input2.
        dialog->InputDir2 = input2;
        dialog->RulesFile = rules;
        dialog->OutputDir = output;
        dialog->UseSecondDir = secondPass;
        dialog->RefreshControls();
        dialog->UpdateEnabling(true, true);
        dialog->show();
        dialog_ = dialog.get();
        return dialog;
    }

    // Button 1005 is both Go and Stop: a click while a run is going asks it to stop.
    void ClickGo(CMainDlg& dialog) { QTest::mouseClick(Control<QPushButton>(&dialog, 1005), Qt::LeftButton); }

    // The final message is in the status area.
    bool DoneShown() const {
        if (!dialog_) return false;
        const QLabel* status = dialog_->findChild<QLabel*>("statusArea");
        return status && status->text() == "Done. Go look at the output files.";
    }
    bool WaitForDone() { return uitest::WaitUntil([&] { return DoneShown(); }); }

    // Runs action once, on the dialog's thread while the worker waits for its log line, as soon
    // as the log contains text.
    static void WhenLogShows(CMainDlg& dialog, const std::string& text, std::function<void()> action) {
        // The signal comes with each change of the document, and the whole text is searched each
        // time, so a match does not depend on how the log is split into insertions.
        QTextDocument* document = dialog.logView.control()->document();
        // The flag is shared because the lambda holds its captures as constant copies; a plain
        // bool could not be changed from inside it.
        auto fired = std::make_shared<bool>(false);
        QObject::connect(document, &QTextDocument::contentsChanged, &dialog, [=] {
            // The flag is set before the action runs. An action that itself changes the log, as a
            // click on Stop may do, would otherwise come back in here and run again.
            if (*fired || !document->toPlainText().contains(QString::fromStdString(text))) return;
            *fired = true;
            action();
        });
    }

    // The names of the progress lines in the order the job treated them.
    static std::vector<std::string> Treated(const std::string& log) {
        // A line that starts "   1/   5 a.tga " yields a.tga. Lines that begin with a weekday,
        // like the begin and finish lines, do not match. The name ends at the first blank, so test
        // files whose names contain blanks would come out cut.
        std::vector<std::string> names;
        // MultilineOption lets ^ match at the start of each line; without it only the first line
        // of the log could match.
        QRegularExpression progress("^ *[0-9]+/ *[0-9]+ (\\S+) ", QRegularExpression::MultilineOption);
        auto it = progress.globalMatch(QString::fromStdString(log));
        while (it.hasNext()) names.push_back(it.next().captured(1).toStdString());
        return names;
    }

    // Progress lines show a name without its folder, while the result lists keep it: sub/c.tga
    // becomes c.tga. For a name without a slash find_last_of gives npos, and npos + 1 wraps to 0,
    // so the whole name is returned.
    static std::string BaseName(const std::string& relative) {
        return relative.substr(relative.find_last_of('/') + 1);
    }
};

// Compares the end of a run's text because the front can hold a changing time or count. The first
// match wins. The result points into lines, so the caller must keep that object in a variable, not
// pass a temporary.
const LogRun* FindRun(const std::vector<std::vector<LogRun>>& lines, const std::string& endOfRun) {
    for (const auto& runs : lines)
        for (const LogRun& run : runs)
            if (run.text.ends_with(endOfRun)) return &run;
    return nullptr;
}

// Checks the state a dialog must return to after a run. The second folder's button and label are
// enabled only if its switch is on, so the caller passes that state in.
void ExpectIdle(CMainDlg& dialog, bool secondFolder) {
    EXPECT_FALSE(dialog.IsRunning());
    EXPECT_EQ(Control<QPushButton>(&dialog, 1005)->text().toStdString(), "Go");
    for (int id : {1001, 1004, 1003, 1008, 1015}) EXPECT_TRUE(Control<QPushButton>(&dialog, id)->isEnabled()) << id;
    EXPECT_EQ(Control<QPushButton>(&dialog, 1002)->isEnabled(), secondFolder);
    EXPECT_EQ(Control<QLabel>(&dialog, 1007)->isEnabled(), secondFolder);
}

TEST_F(ConversionRun, GoConvertsTheTreeAndPrintsTheSummary) {
    auto dialog = MakeDialog(input1, false);
    ClickGo(*dialog);
    EXPECT_TRUE(dialog->IsRunning());
    EXPECT_EQ(Control<QPushButton>(dialog.get(), 1005)->text().toStdString(), "Stop");
    // The buttons that change folders, rules or options are locked during a run, while the three
    // switches below stay usable; SwitchesTickedDuringARunApplyToTheNextPassAndShowAfterwards
    // depends on that.
    for (int id : {1001, 1002, 1004, 1003, 1008, 1015})
        EXPECT_FALSE(Control<QPushButton>(dialog.get(), id)->isEnabled()) << id;
    for (int id : {1013, 1000, 1016}) EXPECT_TRUE(Control<QCheckBox>(dialog.get(), id)->isEnabled()) << id;
    ASSERT_TRUE(WaitForDone());
    ExpectIdle(*dialog, false);

    const auto& run = dialog->Conversion();
    EXPECT_EQ(run.ErrorFiles(), (ResultList{"broken.tga", "odd.tga"}));
    EXPECT_EQ(run.SkippedFiles(), (ResultList{"skipme.tga"}));
    std::vector<std::string> processed = run.ProcessedFiles();
    // Sorted, so that the check does not depend on whether the subfolder is treated before or
    // after the files beside it.
    std::sort(processed.begin(), processed.end());
    EXPECT_EQ(processed, (std::vector<std::string>{"a.tga", "sub/c.tga"}));
    EXPECT_TRUE(std::filesystem::exists(output + "/a.dxtkvn"));
    // The result of sub/c.tga lies directly in the output folder, as Preserve Hierarchy is off in
    // a new dialog.
    EXPECT_TRUE(std::filesystem::exists(output + "/c.dxtkvn"));

    std::string log = LogText(dialog->logView.control());
    std::vector<std::string> treated = Treated(log);
    // Failed and skipped files get a progress line too: two converted, two failed and one skipped
    // make 5.
    EXPECT_EQ(treated.size(), 5u) << log;

    // The summary follows "Finished processing", each list in the order the job treated its files.
    std::string summary;
    // Builds the expected text with each heading unconditionally, which is right here because none
    // of the three lists is empty. An empty list gets no heading in the log.
    for (auto [heading, files] : {std::pair{"\nFiles with errors in processing:\n", &run.ErrorFiles()},
                                  {"\nFiles skipped while processing:\n", &run.SkippedFiles()},
                                  {"\nFiles successfully processed:\n", &run.ProcessedFiles()}}) {
        summary += heading;
        for (const std::string& file : *files) summary += file + "\n";
    }
    // The sizes are unsigned: with a log shorter than the summary the subtraction below would wrap
    // and substr would throw.
    ASSERT_GE(log.size(), summary.size());
    EXPECT_EQ(log.substr(log.size() - summary.size()), summary);
    EXPECT_NE(log.rfind("Finished processing\n" + summary), std::string::npos);
    // Each file is searched from the place where the one before it was found, so a list in another
    // order than the log's fails. The skipped list has one entry and so no order to check.
    for (const ResultList* list : {&run.ErrorFiles(), &run.ProcessedFiles()}) {
        size_t position = 0;
        for (const std::string& file : *list) {
            auto at = std::find(treated.begin() + position, treated.end(), BaseName(file));
            EXPECT_NE(at, treated.end()) << file;
            position = at - treated.begin();
        }
    }

    auto lines = LogLines(dialog->logView.control()->document());
    ASSERT_FALSE(lines.empty());
    // Both ASSERTs guard the indexing below; the first line must also be one run, that is, in a
    // single format throughout.
    ASSERT_EQ(lines[0].size(), 1u);
    EXPECT_TRUE(lines[0][0].bold);
    EXPECT_TRUE(lines[0][0].text.ends_with(" Begin processing")) << lines[0][0].text;
    struct Format {
        const char* endOfRun;
        const char* colour;
        bool bold;
    };
    // end of a run's text, its colour, bold
    const Format formats[] = {
        {"LOAD FAILED", "#ff0000", false},
        {"Skipped: due to rules CFG", "#c8c828", false},
        {"Done.", "#20e020", false},
        {" Finished processing", "#000000", true},
        {"Files with errors in processing:", "#000000", true},
        {"Files skipped while processing:", "#000000", true},
        {"Files successfully processed:", "#000000", true},
    };
    for (const Format& f : formats) {
        const LogRun* found = FindRun(lines, f.endOfRun);
        // Has to be an ASSERT, since found is dereferenced next.
        ASSERT_NE(found, nullptr) << f.endOfRun << " in " << log;
        EXPECT_EQ(found->colour, f.colour) << f.endOfRun;
        EXPECT_EQ(found->bold, f.bold) << f.endOfRun;
    }

    std::filesystem::path shots = std::filesystem::path(TEXKILN_BINARY_DIR) / "ui-screenshots";
    // The folder must exist first: saving an image does not create it.
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(dialog->grab().save(QString::fromStdString((shots / "main_dialog_after_run.png").string())));
}

TEST_F(ConversionRun, SecondPassAddsItsFilesAfterTheFirst) {
    auto dialog = MakeDialog(input1, true);
    ClickGo(*dialog);
    ASSERT_TRUE(WaitForDone());
    ExpectIdle(*dialog, true);
    const auto& run = dialog->Conversion();
    // The lists go on from one pass to the next within a run: bad2.tga is appended to the first
    // pass's errors.
    EXPECT_EQ(run.ErrorFiles(), (ResultList{"broken.tga", "odd.tga", "bad2.tga"}));
    EXPECT_EQ(run.SkippedFiles(), (ResultList{"skipme.tga"}));
    // Guards the call of back(), which is undefined on an empty list.
    ASSERT_EQ(run.ProcessedFiles().size(), 3u);
    EXPECT_EQ(run.ProcessedFiles().back(), "d.tga");
    EXPECT_TRUE(std::filesystem::exists(output + "/d.dxtkvn"));
    EXPECT_EQ(Treated(LogText(dialog->logView.control())).size(), 7u);
    EXPECT_TRUE(prompts.messages.empty()) << "the final message is no box over the log";
    // Both passes' images on the bar, full at the end, the errors beside.
    const QProgressBar* bar = dialog->findChild<QProgressBar*>("progressBar");
    ASSERT_NE(bar, nullptr);
    // The bar counts treated images whatever their outcome: 3 converted, 1 skipped and 3 failed
    // make 7.
    EXPECT_EQ(bar->value(), 7);
    EXPECT_EQ(bar->maximum(), 7);
    EXPECT_EQ(bar->text().toStdString(), "7 of 7 images, 3 errors");
    // The picture: the bar under the log, filled from end to end, the status area under it.
    const QImage shot = dialog->grab().toImage();
    shot.save(QString(TEXKILN_BINARY_DIR) + "/dialog-done.png");
    // geometry() is relative to the parent widget. Using it as a position in the dialog's picture
    // needs the bar to be a direct child of the dialog and one image pixel per widget pixel.
    const QRect logArea = dialog->logView.control()->geometry(), barArea = bar->geometry();
    EXPECT_GT(barArea.top(), logArea.bottom());
    EXPECT_GT(dialog->findChild<QLabel*>("statusArea")->geometry().top(), barArea.bottom());
    // The samples lie a twentieth of the width in from each end, clear of the border and of the
    // text in the middle. For a bar 400 wide that is 20 pixels.
    const int y = barArea.center().y();
    const QColor start = shot.pixelColor(barArea.left() + barArea.width() / 20, y);
    const QColor end = shot.pixelColor(barArea.right() - barArea.width() / 20, y);
    const QColor background = shot.pixelColor(barArea.left() + barArea.width() / 20, barArea.top() - 1);
    EXPECT_EQ(start, end) << "filled to the end";
    // An empty bar would also have equal ends; only the difference from the pixel just above the
    // bar shows that it is filled.
    EXPECT_NE(start, background);
}

TEST_F(ConversionRun, StopAtOnceEndsTheRunAtItsFirstCheck) {
    auto dialog = MakeDialog(input1, true);
    QPushButton* go = Control<QPushButton>(dialog.get(), 1005);
    ClickGo(*dialog);
    // This click asks the run to stop, but the button keeps its Stop text until the worker has
    // really ended.
    QTest::mouseClick(go, Qt::LeftButton);
    EXPECT_EQ(go->text().toStdString(), "Stop");
    QTest::mouseClick(go, Qt::LeftButton);
    EXPECT_EQ(go->text().toStdString(), "Stop") << "a second Stop changes nothing";
    ASSERT_TRUE(WaitForDone());
    ExpectIdle(*dialog, true);
    // The worker may have reached its first check before the click; it finishes at most that file.
    std::string log = LogText(dialog->logView.control());
    EXPECT_LE(Treated(log).size(), 1u) << log;
    EXPECT_FALSE(std::filesystem::exists(output + "/d.dxtkvn")) << "no second pass";
    // A stopped run still writes its closing line.
    EXPECT_NE(log.find("Finished processing\n"), std::string::npos);
}

TEST_F(ConversionRun, StopDuringTheFirstPassSkipsTheSecond) {
    auto dialog = MakeDialog(input1, true);
    // The count in the log is per pass: it says 5 even with the second folder on, whereas the
    // progress bar counts 7. The numbers are padded to four places, so the blanks in this text
    // matter.
    WhenLogShows(*dialog, "   1/   5 ", [&] { QTest::mouseClick(Control<QPushButton>(dialog.get(), 1005), Qt::LeftButton); });
    ClickGo(*dialog);
    ASSERT_TRUE(WaitForDone());
    std::string log = LogText(dialog->logView.control());
    EXPECT_EQ(Treated(log).size(), 1u) << "the file being treated is finished, no other: " << log;
    const auto& run = dialog->Conversion();
    // The file being treated when Stop came still lands in exactly one of the lists.
    EXPECT_EQ(run.ErrorFiles().size() + run.SkippedFiles().size() + run.ProcessedFiles().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(output + "/d.dxtkvn"));
}

TEST_F(ConversionRun, SwitchesTickedDuringARunApplyToTheNextPassAndShowAfterwards) {
    // A first run leaves every texture up to date.
    {
        // The first dialog lives in its own scope, so it is gone before the second one is made.
        auto first = MakeDialog(input1, true);
        ClickGo(*first);
        ASSERT_TRUE(WaitForDone());
        ASSERT_TRUE(std::filesystem::exists(output + "/d.dxtkvn"));
        first->close();
    }
    prompts.messages.clear();
    auto dialog = MakeDialog(input1, false);
    // Starts as true so that the check after the run fails if the action never ran; closedAtOnce
    // in the close test works the same way.
    bool secondEnabledDuringRun = true;
    WhenLogShows(*dialog, "   1/   5 ", [&] {
        // Turns on Date Check, then the second folder, while the first pass is at its first file.
        QTest::mouseClick(Control<QCheckBox>(dialog.get(), 1000), Qt::LeftButton);
        QTest::mouseClick(Control<QCheckBox>(dialog.get(), 1016), Qt::LeftButton);
        secondEnabledDuringRun = Control<QPushButton>(dialog.get(), 1002)->isEnabled() ||
                                 Control<QLabel>(dialog.get(), 1007)->isEnabled();
    });
    ClickGo(*dialog);
    ASSERT_TRUE(WaitForDone());
    EXPECT_FALSE(secondEnabledDuringRun);
    ExpectIdle(*dialog, true);
    EXPECT_TRUE(dialog->DateCheck);
    const auto& run = dialog->Conversion();
    // The second pass reads the switch afresh and skips d.tga, whose result is up to date. The
    // first pass began with the check off, so it converts a.tga again.
    EXPECT_EQ(run.SkippedFiles(), (ResultList{"skipme.tga", "d.tga"})) << "date check on for the second pass";
    EXPECT_EQ(std::count(run.ProcessedFiles().begin(), run.ProcessedFiles().end(), "a.tga"), 1)
        << "date check was off when the first pass started";
}

TEST_F(ConversionRun, FolderWithoutImagesPrintsNoSummary) {
    auto dialog = MakeDialog(empty, false);
    ClickGo(*dialog);
    ASSERT_TRUE(WaitForDone());
    std::string log = LogText(dialog->logView.control());
    // The two lines start with weekday, month, day and time, as in "Mon Jan 05 12:34:56". With no
    // files treated no summary heading may follow.
    QRegularExpression expected("^[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} Begin processing\n"
                                "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} Finished processing\n$");
    EXPECT_TRUE(expected.match(QString::fromStdString(log)).hasMatch()) << log;
    const auto& run = dialog->Conversion();
    EXPECT_TRUE(run.ErrorFiles().empty() && run.SkippedFiles().empty() && run.ProcessedFiles().empty());
}

TEST_F(ConversionRun, MissingRulesFileIsReportedAndTheRunCompletes) {
    auto dialog = MakeDialog(input1, false);
    // Changed after MakeDialog without a refresh: the run takes its path from the field, not from
    // the label.
    dialog->RulesFile = temp / "no rules.cfg";
    ClickGo(*dialog);
    ASSERT_TRUE(WaitForDone());
    auto lines = LogLines(dialog->logView.control()->document());
    const LogRun* failure = FindRun(lines, "  Could not open rules file");
    ASSERT_NE(failure, nullptr) << LogText(dialog->logView.control());
    EXPECT_EQ(failure->colour, "#ff0000");
    EXPECT_TRUE(Treated(LogText(dialog->logView.control())).empty());
    // The run ends before it creates the output folder.
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(ConversionRun, NextRunStartsWithEmptyListsAndKeepsTheLog) {
    auto dialog = MakeDialog(input2, false);
    ClickGo(*dialog);
    ASSERT_TRUE(WaitForDone());
    prompts.messages.clear();
    // Only the first folder changes; the lists must start anew while the text of the first run
    // stays in the log above.
    dialog->InputDir1 = empty;
    ClickGo(*dialog);
    ASSERT_TRUE(WaitForDone());
    const auto& run = dialog->Conversion();
    EXPECT_TRUE(run.ErrorFiles().empty() && run.ProcessedFiles().empty());
    std::string log = LogText(dialog->logView.control());
    EXPECT_NE(log.find("Files successfully processed:\nd.tga\n"), std::string::npos) << "first run's summary kept";
    EXPECT_TRUE(log.ends_with(" Finished processing\n")) << log;
}

TEST_F(ConversionRun, CloseDuringARunStopsItAndClosesWhenTheWorkerHasEnded) {
    auto dialog = MakeDialog(input1, true);
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    bool closedAtOnce = true;
    // close() returns false here because the dialog turns the request into a stop and closes
    // later, once the worker has ended.
    WhenLogShows(*dialog, "   1/   5 ", [&] { closedAtOnce = dialog->close(); });
    ClickGo(*dialog);
    // Waits for the finished signal, not for the final message.
    ASSERT_TRUE(uitest::WaitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(closedAtOnce) << "the window waits for the worker";
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->IsRunning());
    EXPECT_EQ(Treated(LogText(dialog->logView.control())).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(output + "/d.dxtkvn"));
    EXPECT_TRUE(prompts.messages.empty()) << "no message box for a closed window";
    QSettings stored(QString::fromStdString(SettingsFile()), QSettings::IniFormat);
    EXPECT_EQ(stored.value("InputDir1").toString().toStdString(), input1);
    dialog.reset();
    EXPECT_EQ(CMainDlg::Instance(), nullptr);
}

TEST_F(ConversionRun, DestroyingTheDialogDuringARunWaitsForTheWorker) {
    auto dialog = MakeDialog(input1, true);
    ClickGo(*dialog);
    // The destructor must not return before the worker has ended; otherwise the check for d.dxtkvn
    // below could pass just because the worker was not that far yet.
    dialog.reset();
    EXPECT_EQ(CMainDlg::Instance(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(output + "/d.dxtkvn"));
    // The next dialog can run at once: no job of the old one is still current.
    auto next = MakeDialog(input2, false);
    ClickGo(*next);
    ASSERT_TRUE(WaitForDone());
    EXPECT_EQ(next->Conversion().ProcessedFiles(), (ResultList{"d.tga"}));
}

// The run on its own: its log view, switches and end callback are the test's.
TEST_F(ConversionRun, WithoutADialogItReportsEachEndOnceThroughItsCallback) {
    QTextEdit pane;
    RichEditWrapper log;
    log.Attach(&pane);
    // Declared before the run, like the log, so that they are destroyed after it; the run may read
    // the switches while it works.
    std::atomic<bool> preserveHierarchy{false}, dateCheck{false}, useSecondDir{true};
    // A plain int, so the callback has to arrive on the test's own thread, while WaitUntil is
    // waiting.
    int ends = 0;
    ::ConversionRun run(log, preserveHierarchy, dateCheck, useSecondDir, [&] { ++ends; });

    ASSERT_TRUE(run.Start(input2, empty, rules, output));
    EXPECT_TRUE(run.IsRunning());
    ASSERT_TRUE(uitest::WaitUntil([&] { return ends == 1; }));
    EXPECT_FALSE(run.IsRunning());
    EXPECT_EQ(run.ErrorFiles(), (ResultList{"bad2.tga"}));
    EXPECT_TRUE(run.SkippedFiles().empty());
    EXPECT_EQ(run.ProcessedFiles(), (ResultList{"d.tga"}));
    // With no dialog around, the test asks for the closing report itself. The skipped list is
    // empty, so its heading is missing from the text expected below.
    run.ReportFinished();
    std::string text = LogText(&pane);
    EXPECT_TRUE(text.ends_with(" Finished processing\n\nFiles with errors in processing:\nbad2.tga\n"
                               "\nFiles successfully processed:\nd.tga\n"))
        << text;
    // Gives a second callback time to arrive before the count is checked.
    QTest::qWait(200);
    EXPECT_EQ(ends, 1) << "one end per run";

    // A run stopped and waited for ends without its callback.
    ASSERT_TRUE(run.Start(input1, input2, rules, output));
    // Returns only when the worker has ended, so IsRunning is false straight away. The wait after
    // it would reveal a callback that was still on its way.
    run.StopAndWait();
    EXPECT_FALSE(run.IsRunning());
    EXPECT_LE(run.ErrorFiles().size() + run.SkippedFiles().size() + run.ProcessedFiles().size(), 1u);
    QTest::qWait(200);
    EXPECT_EQ(ends, 1);
}

}  // namespace
