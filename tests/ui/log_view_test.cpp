// The coloured log pane: formats, time stamps, scrolling, and appends from other threads.
#include <QRegularExpression>
#include <algorithm>
#include <QScrollBar>
#include <QThread>
#include <atomic>
#include <thread>

#include "ui/rich_edit_wrapper.h"
#include "ui_test_support.h"

using uitest::LogLines;
using uitest::LogRun;

namespace {

// Members are destroyed in reverse order, so log goes before the edit it is attached to. Tests
// build a fresh Pane because text format carries over from one append to the next.
struct Pane {
    QTextEdit edit;
    RichEditWrapper log;
    Pane() { log.Attach(&edit); }
};

// An empty colour string stands for a run that has no text colour set. All three checks are
// non-fatal, so one bad run reports every difference, with its text shown beside colour and bold.
void ExpectRun(const LogRun& run, const std::string& text, const std::string& colour, bool bold) {
    EXPECT_EQ(run.text, text);
    EXPECT_EQ(run.colour, colour) << run.text;
    EXPECT_EQ(run.bold, bold) << run.text;
}

TEST(LogView, AttachedPaneIsReadOnlyAndDoesNotWrap) {
    Pane pane;
    EXPECT_TRUE(pane.edit.isReadOnly());
    EXPECT_EQ(pane.edit.lineWrapMode(), QTextEdit::NoWrap);
}

// The constants hold blue in the high byte and red in the low one, while the document reports
// #rrggbb. Red, yellow and blue would expose swapped bytes: yellow would come out as #28c8c8
// instead of #c8c828. The green reads the same both ways.
TEST(LogView, EachLogColourBecomesItsTextColour) {
    struct Case {
        const char* name;
        LogColour colour;
        bool bold;
        const char* expectedColour;
    };
    // name, LogColour (0x00BBGGRR), bold, colour in the document
    const Case cases[] = {
        {"red failure", kLogRed, false, "#ff0000"},
        {"green done", kLogGreen, false, "#20e020"},
        {"yellow warning", kLogYellow, false, "#c8c828"},
        {"blue rule comment", kLogBlue, false, "#2020c8"},
        {"bold without colour is black", kLogDefault, true, "#000000"},
        {"bold and coloured", kLogBlue, true, "#2020c8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pane for each case keeps the colour of the previous case from carrying into
        // "before".
        Pane pane;
        // This unformatted line comes first to show that the format of the next append does not
        // reach back over text already there.
        pane.log.Append("before\n", false, false, kLogDefault);
        pane.log.Append("line\n", false, c.bold, c.colour);
        auto lines = LogLines(pane.edit.document());
        // The size is checked before indexing. A failed ASSERT leaves the whole test, so the
        // remaining cases would not run.
        ASSERT_GE(lines.size(), 2u);
        ASSERT_EQ(lines[0].size(), 1u);
        ExpectRun(lines[0][0], "before", "", false);
        ASSERT_EQ(lines[1].size(), 1u);
        ExpectRun(lines[1][0], "line", c.expectedColour, c.bold);
    }
}

// An append that is neither bold nor coloured sets no format of its own and continues with the one
// at the end of the text. Only the very first append has nothing to continue and stays without
// colour.
TEST(LogView, TextWithoutFormatTakesTheFormatBeforeIt) {
    Pane pane;
    pane.log.Append("   1/   2 a.tga ", false, false, kLogDefault);
    pane.log.Append("Could not load\n", false, false, kLogRed);
    pane.log.Append("   2/   2 b.tga ", false, false, kLogDefault);
    pane.log.Append("Done.\n", false, false, kLogGreen);
    // Bold alone counts as a format: it gives explicit black and does not keep the green of
    // "Done.".
    pane.log.Append("Heading\n", false, true, kLogDefault);
    // There is no line break here, so the document ends on this text and has exactly four lines.
    pane.log.Append("entry", false, false, kLogDefault);

    auto lines = LogLines(pane.edit.document());
    ASSERT_EQ(lines.size(), 4u);
    ASSERT_EQ(lines[0].size(), 2u);
    ExpectRun(lines[0][0], "   1/   2 a.tga ", "", false);
    ExpectRun(lines[0][1], "Could not load", "#ff0000", false);
    // Carried over from the red line, then its own green.
    ASSERT_EQ(lines[1].size(), 2u);
    ExpectRun(lines[1][0], "   2/   2 b.tga ", "#ff0000", false);
    ExpectRun(lines[1][1], "Done.", "#20e020", false);
    ASSERT_EQ(lines[2].size(), 1u);
    ExpectRun(lines[2][0], "Heading", "#000000", true);
    ASSERT_EQ(lines[3].size(), 1u);
    // Both parts of the heading's format carry over the line break, the black and the bold.
    ExpectRun(lines[3][0], "entry", "#000000", true);
}

TEST(LogView, TimeStampLeadsTheLineInItsFormat) {
    Pane pane;
    // The clock may tick during the append, so the stamp is taken on both sides and either value
    // is accepted. This holds as long as the second changes at most once in between.
    std::string before = LogTimeStamp();
    pane.log.Append("Begin processing\n", true, true, kLogDefault);
    std::string after = LogTimeStamp();

    auto lines = LogLines(pane.edit.document());
    ASSERT_EQ(lines[0].size(), 1u) << "time stamp and text in one format";
    const LogRun& run = lines[0][0];
    EXPECT_TRUE(run.bold);
    // The pattern checks the shape of the stamp and the comparison below checks its value. The
    // seconds part also lets 60 through, as a leap second gives.
    QRegularExpression pattern(
        "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] "
        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] Begin processing$");
    EXPECT_TRUE(pattern.match(QString::fromStdString(run.text)).hasMatch()) << run.text;
    // Removing the message from the end leaves the stamp with its trailing blank, so LogTimeStamp
    // has to return that blank too for the two to be equal.
    std::string stamp = run.text.substr(0, run.text.size() - std::string("Begin processing").size());
    EXPECT_TRUE(stamp == before || stamp == after) << stamp;
}

TEST(LogView, PartialLinesJoinAndEmptyTextAddsNothing) {
    Pane pane;
    pane.log.Append("   1/   1 oak.tga ", false, false, kLogDefault);
    // The empty text comes with bold and red to show that a format without text puts nothing into
    // the document either.
    pane.log.Append("", false, true, kLogRed);
    pane.log.Append("Done.\n", false, false, kLogGreen);
    pane.log.Append("", false, false, kLogDefault);
    EXPECT_EQ(uitest::LogText(&pane.edit), "   1/   1 oak.tga Done.\n");
    // The one line break ends the first block and opens an empty second one. The last empty append
    // must not add a third.
    EXPECT_EQ(pane.edit.document()->blockCount(), 2);
}

TEST(LogView, ViewMovesByTheLinesAddedNotToTheEnd) {
    Pane pane;
    // The pane is kept small so that one line fits and some forty do not. It has to be shown, as
    // the scroll range depends on the laid-out viewport.
    pane.edit.resize(300, 120);
    pane.edit.show();
    QScrollBar* bar = pane.edit.verticalScrollBar();

    pane.log.Append("first line\n", false, false, kLogDefault);
    EXPECT_EQ(bar->value(), 0) << "text that fits does not scroll";

    // With a range of 0 the view at 0 is already at its end, so moving along with each added line
    // keeps it there.
    for (int i = 0; i < 40; ++i) pane.log.Append("line " + std::to_string(i) + "\n", false, false, kLogDefault);
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "a view at the end stays at the end";

    // This first holds the old maximum and then the growth caused by one line. If the maximum went
    // from 500 to 515, the line height would be 15.
    int lineHeight = bar->maximum();
    pane.log.Append("one more\n", false, false, kLogDefault);
    lineHeight = bar->maximum() - lineHeight;
    ASSERT_GT(lineHeight, 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // From the top, a jump to the end and a move by one line give different values, which they do
    // not when the view is already at the end.
    bar->setValue(0);
    pane.log.Append("while looking at the top\n", false, false, kLogDefault);
    EXPECT_EQ(bar->value(), lineHeight) << "moved by the one line added";
    pane.log.Append("no line break", false, false, kLogDefault);
    EXPECT_EQ(bar->value(), lineHeight) << "a continued line adds no line";
    // " two" finishes the open line and "three" fills the next, so two line breaks are added. With
    // the one line from before, that makes three line heights.
    pane.log.Append(" two\nthree\n", false, false, kLogDefault);
    EXPECT_EQ(bar->value(), 3 * lineHeight);
}

TEST(LogView, AppendsFromOtherThreadsRunOnThePaneThreadOneAtATime) {
    Pane pane;
    constexpr int kThreads = 4, kLines = 150;
    const LogColour colours[kThreads] = {kLogRed, kLogGreen, kLogYellow, kLogBlue};
    const char* names[kThreads] = {"#ff0000", "#20e020", "#c8c828", "#2020c8"};

    // Each worker's call must return only after its text is in the document: when a line arrives,
    // its worker has returned from exactly the lines before it.
    std::atomic<int> returned[kThreads] = {};
    int arrived[kThreads] = {};
    bool offThread = false, aheadOfPane = false;
    // Without a receiver object the handler runs directly in whichever thread changes the
    // document. That is what makes the thread comparison meaningful.
    QObject::connect(pane.edit.document(), &QTextDocument::contentsChange, [&](int position, int, int added) {
        if (QThread::currentThread() != pane.edit.thread()) offThread = true;
        QString text = pane.edit.document()->toPlainText().mid(position, added);
        QRegularExpressionMatch m = QRegularExpression("^w([0-9]) ").match(text);
        if (!m.hasMatch()) return;
        int worker = m.captured(1).toInt();
        if (returned[worker].load() != arrived[worker]) aheadOfPane = true;
        ++arrived[worker];
    });

    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kLines; ++i) {
                pane.log.Append("w" + std::to_string(w) + " line " + std::to_string(i) + " ", false, false,
                                kLogDefault);
                pane.log.Append("end\n", false, false, colours[w]);
                returned[w].fetch_add(1);
            }
            finished.fetch_add(1);
        });
    }
    // The wait has to come before the joins. A join blocks the pane's thread, on which the appends
    // must run, and neither side could go on.
    bool done = uitest::WaitUntil([&] { return finished.load() == kThreads; });
    // Joining comes before the ASSERT, because a failed ASSERT returns and destroying a
    // std::thread that is still joinable ends the program.
    for (std::thread& t : workers) t.join();
    ASSERT_TRUE(done);
    EXPECT_FALSE(offThread);
    EXPECT_FALSE(aheadOfPane);

    // A worker's two appends may be separated by another's line, but each append stays whole and
    // every worker's lines arrive in order.
    QString text = pane.edit.toPlainText();
    QRegularExpression wholeLine("^(w[0-3] line [0-9]+ )*(end)?$");
    for (const QString& line : text.split('\n'))
        EXPECT_TRUE(wholeLine.match(line).hasMatch()) << line.toStdString();
    int next[kThreads] = {};
    QRegularExpressionMatchIterator it = QRegularExpression("w([0-9]) line ([0-9]+) ").globalMatch(text);
    while (it.hasNext()) {
        QRegularExpressionMatch m = it.next();
        int w = m.captured(1).toInt();
        // The counter holds the line number expected next from this worker, so a lost, repeated or
        // swapped line shows up at once.
        EXPECT_EQ(m.captured(2).toInt(), next[w]++) << "worker " << w;
    }
    for (int w = 0; w < kThreads; ++w) EXPECT_EQ(next[w], kLines) << "worker " << w;
    EXPECT_EQ(text.count("end"), kThreads * kLines);
    for (const auto& runs : LogLines(pane.edit.document())) {
        for (const LogRun& run : runs) {
            if (!run.text.ends_with("end")) continue;
            EXPECT_TRUE(std::find(std::begin(names), std::end(names), run.colour) != std::end(names))
                << run.text << " " << run.colour;
        }
    }
}

TEST(LogView, AppendsAfterThePaneIsGoneHaveNoEffect) {
    RichEditWrapper log;
    // The edit lives on the heap so that it can be deleted while the wrapper lives on.
    auto* edit = new QTextEdit;
    log.Attach(edit);
    log.Append("kept\n", false, false, kLogDefault);
    EXPECT_EQ(log.control(), edit);
    delete edit;
    EXPECT_EQ(log.control(), nullptr);
    log.Append("dropped\n", true, true, kLogRed);
    // An append from another thread must also return, and not wait for a pane that is no longer
    // there.
    std::atomic<bool> back{false};
    std::thread worker([&] {
        log.Append("dropped too\n", false, false, kLogGreen);
        back = true;
    });
    bool returned = uitest::WaitUntil([&] { return back.load(); });
    worker.join();
    EXPECT_TRUE(returned);
}

TEST(LogView, FormattedAppendIsPlainAndCut) {
    Pane pane;
    // The value 11 is B in hexadecimal, padded with zeros to eight digits. The line takes no
    // colour although it reports an error.
    pane.log.AppendFormatted(false, "Error! Worker thread not created due to error %08X\n", 11u);
    auto lines = LogLines(pane.edit.document());
    ASSERT_EQ(lines[0].size(), 1u);
    ExpectRun(lines[0][0], "Error! Worker thread not created due to error 0000000B", "", false);

    Pane longPane;
    // Of the 5000 characters the first 4095 are kept and the other 905 are dropped.
    std::string big(5000, 'x');
    longPane.log.AppendFormatted(false, "%s", big.c_str());
    EXPECT_EQ(uitest::LogText(&longPane.edit).size(), 4095u);
}

}  // namespace
