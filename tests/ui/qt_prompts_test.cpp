// The Qt dialogs behind the dialog's questions, answered from a timer as a user would.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "ui_test_support.h"

using testsupport::WriteFile;

namespace {

// Calls action with the next modal T that opens. If none shows up in time, every modal widget is
// rejected so that the test fails instead of hanging.
template <class T>
void WhenModalOpens(std::function<void(T*)> action) {
    // Call this before the blocking call that opens the dialog: the timer then fires inside the
    // dialog's own event loop. It lives on the heap because this function returns long before
    // that, and it frees itself once it has acted or given up.
    auto* timer = new QTimer;
    auto started = std::chrono::steady_clock::now();
    QObject::connect(timer, &QTimer::timeout, [timer, action, started] {
        // A modal widget of another kind gives null here, so polling goes on until the expected
        // one is on top or the time is up.
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before the action runs, because the action may open a nested modal loop in
            // which this timer would otherwise fire again for the same dialog.
            timer->stop();
            timer->deleteLater();
            action(dialog);
        } else if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal dialog of the expected kind opened";
            while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
        }
    });
    timer->start(10);
}

class QtPrompts : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    QtUserPrompts prompts;
};

TEST_F(QtPrompts, OpenDialogOffersTheFiltersAndTheInitialFile) {
    std::string existing = temp / "rules here.cfg";
    WriteFile(existing, "[x]\n");
    FileRequest request;
    request.kind = FileRequest::Kind::Open;
    request.filters = {"Config files (*.cfg)", "All files (*)"};
    request.initialPath = existing;
    request.defaultSuffix = "cfg";
    // If PickFile returned without opening anything, the timer might never get to run and the
    // checks inside the callback would be skipped silently; this flag exposes that.
    bool looked = false;
    WhenModalOpens<QFileDialog>([&](QFileDialog* dialog) {
        looked = true;
        EXPECT_EQ(dialog->nameFilters(), (QStringList{"Config files (*.cfg)", "All files (*)"}));
        EXPECT_EQ(dialog->defaultSuffix(), "cfg");
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        // The single initial path is split in two: its folder becomes the directory shown and its
        // file the selection.
        EXPECT_EQ(dialog->directory().absolutePath().toStdString(), temp.str());
        ASSERT_FALSE(dialog->selectedFiles().isEmpty());
        EXPECT_EQ(dialog->selectedFiles().front().toStdString(), existing);
        // QFileDialog makes accept() protected, so it is called through QDialog, where it is
        // public. The call is virtual and still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();
    });
    std::optional<std::string> chosen = prompts.PickFile(nullptr, request);
    EXPECT_TRUE(looked);
    EXPECT_EQ(chosen, existing);
}

TEST_F(QtPrompts, CancelledDialogsChooseNothing) {
    FileRequest request;
    request.initialPath = temp / "x.ini";
    WhenModalOpens<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(prompts.PickFile(nullptr, request), std::nullopt);
    // Each watcher serves one dialog only, so the folder question needs a second one.
    WhenModalOpens<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(prompts.PickFolder(nullptr, "Pick Input Directory 1", temp.str()), std::nullopt);
}

TEST_F(QtPrompts, SaveDialogAsksBeforeReplacing) {
    std::string existing = temp / "opts.ini";
    // The file has to exist already, or there would be nothing to replace and no question.
    WriteFile(existing, "[Options]\n");
    FileRequest request;
    request.kind = FileRequest::Kind::Save;
    request.filters = {"Ini Files (*.ini)", "All files (*)"};
    request.initialPath = existing;
    request.defaultSuffix = "ini";

    struct Case {
        const char* name;
        QMessageBox::StandardButton answer;
        bool chosen;
    };
    // name, answer to the question, whether the file is chosen
    const Case cases[] = {{"replace", QMessageBox::Yes, true}, {"keep", QMessageBox::No, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        WhenModalOpens<QFileDialog>([&](QFileDialog* dialog) {
            EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
            EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
            EXPECT_EQ(dialog->defaultSuffix(), "ini");
            // The inner watcher must be set before accept(), which does not return until the
            // replace question has been answered. The outer timer has stopped by then, so the two
            // do not compete.
            WhenModalOpens<QMessageBox>([&](QMessageBox* question) {
                asked = true;
                EXPECT_NE(question->text().indexOf("already exists"), -1) << question->text().toStdString();
                question->button(c.answer)->click();
            });
            static_cast<QDialog*>(dialog)->accept();
            // Answering No leaves the save dialog open, and PickFile would go on waiting.
            // Rejecting it ends the call with no file; after Yes the dialog is already hidden and
            // this is skipped.
            if (dialog->isVisible()) dialog->reject();
        });
        std::optional<std::string> chosen = prompts.PickFile(nullptr, request);
        EXPECT_TRUE(asked);
        EXPECT_EQ(chosen.has_value(), c.chosen);
        if (chosen) {
            EXPECT_EQ(*chosen, existing);
        }
    }
}

TEST_F(QtPrompts, FolderBrowserOpensAtTheCurrentFolder) {
    std::string folder = temp / "input";
    std::filesystem::create_directories(folder);
    WhenModalOpens<QFileDialog>([&](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle().toStdString(), "Pick Output Directory");
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
        EXPECT_EQ(dialog->directory().absolutePath().toStdString(), folder);
        // Nothing is picked before accepting, so the result is the folder the browser opened at.
        static_cast<QDialog*>(dialog)->accept();
    });
    EXPECT_EQ(prompts.PickFolder(nullptr, "Pick Output Directory", folder), folder);
}

TEST_F(QtPrompts, InformationBoxStaysOpenWithoutBlocking) {
    // No watcher is needed here, because the call returns while its box is still on screen.
    prompts.ShowInfo("Done. Go look at the output files.", "Info");
    QMessageBox* box = nullptr;
    // ShowInfo gives back no handle, so the box is looked up among the top-level widgets, where a
    // box without a parent is found.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible()) box = candidate;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), "Done. Go look at the output files.");
    EXPECT_EQ(box->windowTitle().toStdString(), "Info");
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);

    // A QPointer turns null when its object is destroyed, whereas `box` would be left dangling.
    // The wait below runs events, so a deletion put off to the event loop is still seen.
    QPointer<QMessageBox> watched(box);
    box->buttons().front()->click();
    EXPECT_TRUE(uitest::WaitUntil([&] { return watched.isNull(); }, 5000)) << "closed box is freed";

    QPointer<QMessageBox> leftOpen;
    {
        // The inner scope destroys these prompts while their box is open. No events run between
        // that and the final check, so the box must be gone by the time the destructor ends.
        QtUserPrompts shortLived;
        shortLived.ShowInfo("second", "Info");
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible())
                leftOpen = candidate;
        // Without this, a box that was never found would leave the pointer null and let the last
        // check pass for nothing.
        ASSERT_FALSE(leftOpen.isNull());
    }
    EXPECT_TRUE(leftOpen.isNull()) << "no box outlives its prompts";
}

TEST_F(QtPrompts, ErrorBoxWaitsForTheUser) {
    bool looked = false;
    // Set up first, since ShowError returns only after the box is closed. The caption is "INFO"
    // yet the icon must be the critical one, so the icon does not follow the caption.
    WhenModalOpens<QMessageBox>([&](QMessageBox* box) {
        looked = true;
        EXPECT_EQ(box->text().toStdString(), "Could not read in options");
        EXPECT_EQ(box->windowTitle().toStdString(), "INFO");
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        box->button(QMessageBox::Ok)->click();
    });
    prompts.ShowError("Could not read in options", "INFO");
    EXPECT_TRUE(looked);
}

}  // namespace
