// Helpers of the window-mode tests: answers to the dialog's questions, waiting while events run,
// a private settings folder per test, and a readable view of the log document's formatting.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "ui/main_dlg.h"
#include "ui/user_prompts.h"

namespace uitest {

// Answers the dialog's questions from queues and records every question; an empty queue cancels.
class ScriptedPrompts : public UserPrompts {
public:
    struct FolderQuestion {
        std::string title;
        std::string current;
    };
    struct Message {
        std::string text;
        std::string caption;
        bool error;
    };

    std::deque<std::optional<std::string>> folderAnswers;
    std::deque<std::optional<std::string>> fileAnswers;
    std::vector<FolderQuestion> folderQuestions;
    std::vector<FileRequest> fileQuestions;
    std::vector<Message> messages;
    // Runs when an error box would be shown, before it "closes" (e.g. to look at the dialog then).
    std::function<void()> onError;

    std::optional<std::string> PickFolder(QWidget*, const std::string& title, const std::string& current) override {
        folderQuestions.push_back({title, current});
        return Next(folderAnswers);
    }
    std::optional<std::string> PickFile(QWidget*, const FileRequest& request) override {
        fileQuestions.push_back(request);
        return Next(fileAnswers);
    }
    void ShowError(const std::string& text, const std::string& caption) override {
        messages.push_back({text, caption, true});
        if (onError) onError();
    }
    void ShowInfo(const std::string& text, const std::string& caption) override {
        messages.push_back({text, caption, false});
    }

private:
    static std::optional<std::string> Next(std::deque<std::optional<std::string>>& answers) {
        if (answers.empty()) return std::nullopt;
        std::optional<std::string> answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Lets events run until done() holds or the time is up; returns done().
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QTest::qWait(5);
    }
    return true;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Every dialog test gets its own home and settings folder and keeps the process's current folder.
class DialogTest : public ::testing::Test {
protected:
    testsupport::TempDir temp;
    std::string home = temp / "home";
    std::string configHome = temp / "config";
    ScopedEnv homeEnv{"HOME", home};
    ScopedEnv configEnv{"XDG_CONFIG_HOME", configHome};
    std::filesystem::path startFolder = std::filesystem::current_path();
    ScriptedPrompts prompts;

    ~DialogTest() override { std::filesystem::current_path(startFolder); }

    std::string SettingsFile() const { return configHome + "/Velloran/Korvane/Texkiln.conf"; }
};

template <class T>
T* Control(QWidget* dialog, int id) {
    T* widget = dialog->findChild<T*>(QString("control%1").arg(id));
    EXPECT_NE(widget, nullptr) << "control " << id;
    return widget;
}

inline std::string LabelText(QWidget* dialog, int id) { return Control<QLabel>(dialog, id)->text().toStdString(); }

// One stretch of the log with one format: its text, its colour ("" when it has none of its own,
// otherwise "#rrggbb") and whether it is bold.
struct LogRun {
    std::string text;
    std::string colour;
    bool bold;
};

// The runs of each line of the document, top to bottom.
inline std::vector<std::vector<LogRun>> LogLines(const QTextDocument* document) {
    std::vector<std::vector<LogRun>> lines;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        std::vector<LogRun> runs;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            std::string colour =
                format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color().name().toStdString() : "";
            runs.push_back({fragment.text().toStdString(), colour, format.fontWeight() >= QFont::Bold});
        }
        lines.push_back(runs);
    }
    return lines;
}

inline std::string LogText(const QTextEdit* edit) { return edit->toPlainText().toStdString(); }

}  // namespace uitest
