// The run's status in window mode: log texts land in the view as they are, in their colours, with
// no time stamp or bold; text the image layer printed goes to standard output, out before the
// next log text reaches the view.
#include <QTextDocument>

#include "tests/run/parallel_fixture.h"
#include "ui/window_status.h"
#include "ui_test_support.h"

using uitest::LogLines;

namespace {

TEST(WindowStatus, LogTextsGoToTheViewAndPrintedTextToStandardOutputInOrder) {
    testsupport::TempDir t;
    QTextEdit pane;
    RichEditWrapper view;
    view.Attach(&pane);
    WindowStatus status(view);
    const std::string printedPath = t / "stdout.txt";
    // What standard output held each time the view changed.
    std::vector<std::string> printedAtChange;
    QObject::connect(pane.document(), &QTextDocument::contentsChanged,
                     [&] { printedAtChange.push_back(testsupport::ReadFile(printedPath)); });
    std::string printed;
    {
        parallel_test::OutputToFile output(printedPath);
        status.RunLine({kLogYellow, false, "job line\n"});
        const ImageTask task;
        const std::vector<LogPiece> pieces = {{kLogDefault, false, "   1/   1 a.tga "},
                                              {kLogDefault, true, "loader says hi\n"},
                                              {kLogGreen, false, "Done.\n"}};
        status.ImagePieces(task, pieces);
        status.ImagePieces(task, std::vector<LogPiece>{{kLogDefault, true, "and bye\n"}});
        printed = output.Text();
    }
    EXPECT_EQ(printed, "loader says hi\nand bye\n");
    const auto lines = LogLines(pane.document());
    ASSERT_GE(lines.size(), 2u);
    ASSERT_EQ(lines[0].size(), 1u);
    EXPECT_EQ(lines[0][0].text, "job line");
    EXPECT_EQ(lines[0][0].colour, "#c8c828");
    ASSERT_EQ(lines[1].size(), 2u);
    EXPECT_EQ(lines[1][0].text, "   1/   1 a.tga ");
    EXPECT_EQ(lines[1][1].text, "Done.");
    EXPECT_EQ(lines[1][1].colour, "#20e020");
    EXPECT_FALSE(lines[1][1].bold);
    ASSERT_FALSE(printedAtChange.empty());
    EXPECT_EQ(printedAtChange.back(), "loader says hi\n") << "printed text is out before the log text after it";
}

}  // namespace
