#include "report/run_report.h"

#include "batch/container/staged_file.h"
#include "platform/platform.h"
#include "report/report_page.h"

namespace {

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
    StagedFile file;
    std::string folder;
    if (file.Open(path, &folder) == StagedFile::OpenResult::Ok) {
        file.Write(text.data(), text.size());
        if (file.Commit()) return true;
    }
    *error = "could not write " + path;
    return false;
}

}  // namespace

bool RunReport::Open(std::string* error) {
    if (platform::CreateFolderWithParents(PictureFolder())) return true;
    *error = "could not create " + PictureFolder();
    return false;
}

void RunReport::Add(const ImageTask& task, const ImageResult& result) {
    ReportedImage& row = rows_.emplace_back(ReportedImage{task.index, task.relativePath, result, {}, {}});
    row.html = ReportRow(row);
    row.line = ReportLine(row);
}

bool RunReport::Write(const RunFacts& facts, std::string* error) const {
    return WriteText(folder_ + "/report.jsonl", ReportLines(rows_, facts), error) &&
           WriteText(folder_ + "/index.html", ReportPage(rows_, facts), error);
}
