/*
 * Answers each prompt with a Qt widget dialog. The two pickers and ShowError run theirs in a
 * nested event loop, so timers and posted calls are still served while the caller waits; ShowInfo
 * leaves its box open and returns. Those boxes are remembered in openInfoBoxes, through pointers
 * that turn null when a box is deleted, and the destructor deletes the rest.
 */
#include "ui/user_prompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace {

// "/data/in//" becomes "/data/in"; the size check keeps the root "/" from becoming empty.
std::string StripTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

QtUserPrompts::~QtUserPrompts() {
    // The boxes have no parent to delete them; one already deleted has left a null pointer, which
    // delete ignores.
    for (QPointer<QMessageBox>& box : openInfoBoxes) delete box.data();
}

std::optional<std::string> QtUserPrompts::PickFolder(QWidget* owner, const std::string& title,
                                                     const std::string& current) {
    QFileDialog dialog(owner, QString::fromStdString(title), QString::fromStdString(current));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return StripTrailingSeparators(chosen.front().toStdString());
}

std::optional<std::string> QtUserPrompts::PickFile(QWidget* owner, const FileRequest& request) {
    QFileDialog dialog(owner);
    QStringList filters;
    for (const std::string& filter : request.filters) filters << QString::fromStdString(filter);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultSuffix));
    if (request.kind == FileRequest::Kind::Open) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
    }
    QString initial = QString::fromStdString(request.initialPath);
    if (!initial.isEmpty()) {
        // "/data/a.ini" opens the dialog in "/data" with "a.ini" filled in; a bare name resolves
        // against the current folder.
        QFileInfo info(initial);
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return chosen.front().toStdString();
}

void QtUserPrompts::ShowError(const std::string& text, const std::string& caption) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void QtUserPrompts::ShowInfo(const std::string& text, const std::string& caption) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(caption),
                                QString::fromStdString(text), QMessageBox::Ok);
    // Closing deletes the box, which is what makes its entry in openInfoBoxes null.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    // Drops the entries of deleted boxes, so the list does not grow with each message.
    std::erase_if(openInfoBoxes, [](const QPointer<QMessageBox>& open) { return open.isNull(); });
    openInfoBoxes.emplace_back(box);
}
