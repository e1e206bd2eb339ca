// UserPrompts: the questions and messages the main dialog puts to the user (folder browser, file
// dialogs, message boxes), behind one small interface so that the dialog's logic does not depend on
// how they are drawn. QtUserPrompts shows the Qt dialogs; a test may answer them itself.
#pragma once

#include <QPointer>
#include <optional>
#include <string>
#include <vector>

class QWidget;
class QMessageBox;

struct FileRequest {
    enum class Kind {
        Open,  // the chosen file and its folder must exist
        Save,  // the folder must exist; replacing an existing file is asked first
    };
    Kind kind = Kind::Open;
    std::vector<std::string> filters;  // "Label (pattern ...)", the first one selected
    std::string initialPath;           // file name offered when the dialog opens
    std::string defaultSuffix;         // added to a typed name without extension, without the dot
};

class UserPrompts {
public:
    virtual ~UserPrompts() = default;
    // A folder chosen in a browser titled title that opens at current; nothing when cancelled.
    virtual std::optional<std::string> PickFolder(QWidget* owner, const std::string& title,
                                                  const std::string& current) = 0;
    // A file chosen as request says; nothing when cancelled.
    virtual std::optional<std::string> PickFile(QWidget* owner, const FileRequest& request) = 0;
    // An error box with an OK button; returns when the user has closed it.
    virtual void ShowError(const std::string& text, const std::string& caption) = 0;
    // A message box without icon and owner, OK button only; returns at once, the box stays open
    // beside the dialog until the user closes it.
    virtual void ShowInfo(const std::string& text, const std::string& caption) = 0;
};

class QtUserPrompts : public UserPrompts {
public:
    ~QtUserPrompts() override;
    std::optional<std::string> PickFolder(QWidget* owner, const std::string& title,
                                          const std::string& current) override;
    std::optional<std::string> PickFile(QWidget* owner, const FileRequest& request) override;
    void ShowError(const std::string& text, const std::string& caption) override;
    void ShowInfo(const std::string& text, const std::string& caption) override;

private:
    // Information boxes still open; closed with the prompts so none outlives the dialog.
    std::vector<QPointer<QMessageBox>> openInfoBoxes;
};
