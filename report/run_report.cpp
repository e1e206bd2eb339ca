#include "report/run_report.h"

#include <initializer_list>
#include <string_view>

#include "batch/container/staged_file.h"
#include "platform/platform.h"
#include "report/report_page.h"

namespace {

// The pieces one after another, with no copy of them all.
bool WriteText(const std::string& path, std::initializer_list<std::string_view> pieces, std::string* error) {
    StagedFile file;
    std::string folder;
    if (file.Open(path, &folder) == StagedFile::OpenResult::Ok) {
        for (const std::string_view piece : pieces) file.Write(piece.data(), piece.size());
        if (file.Commit()) return true;
    }
    *error = "could not write " + path;
    return false;
}

}  // namespace

bool RunReport::Open(std::string* error) {
    // A report folder made here has its picture folder put apart from the textures' folder (a
    // folder the user had is left as it is): on a file system that searches past recently deleted
    // files for each new one, thousands of sheets beside thousands of textures made each search
    // longer, and every creation in the textures' folder waited for them.
    platform::FileStatus status;
    if (!platform::Stat(folder_, &status) && platform::CreateFolderWithParents(folder_)) {
        platform::SpreadSubfolders(folder_);
    }
    if (platform::CreateFolderWithParents(PictureFolder())) return true;
    *error = "could not create " + PictureFolder();
    return false;
}

void RunReport::Add(const ImageTask& task, const ImageResult& result) {
    const ReportedImage row{task.index, task.relativePath, result};
    lines_ += ReportLine(row);
    (result.outcome == ImageOutcome::Error ? failedRows_ : otherRows_) += ReportRow(row);
    ++images_;
    for (const WrittenFile& file : result.files) bytes_ += file.bytes;
}

bool RunReport::Write(const RunFacts& facts, std::string* error) const {
    return WriteText(folder_ + "/report.jsonl", {lines_, TotalsLine(images_, bytes_, facts)}, error) &&
           WriteText(folder_ + "/index.html", {PageHead(images_, facts), failedRows_, otherRows_, PageTail()}, error);
}
