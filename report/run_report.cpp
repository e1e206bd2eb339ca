#include "report/run_report.h"

#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <system_error>

#include "texfile/staged_file.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "report/report_page.h"

namespace {

// Results the formatter is woken for, at least: waking it for each cost more than its work.
constexpr size_t kBatch = 32;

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

RunReport::~RunReport() { Finish(); }

bool RunReport::Open(std::string* error) {
    // A report folder made here has its picture folder put apart from the textures' folder (a
    // folder the user had is left as it is): on a file system that searches past recently deleted
    // files for each new one, thousands of sheets beside thousands of textures made each search
    // longer, and every creation in the textures' folder waited for them.
    platform::FileStatus status;
    if (!platform::Stat(folder_, &status) && platform::CreateFolderWithParents(folder_)) {
        platform::SpreadSubfolders(folder_);
    }
    if (!platform::CreateFolderWithParents(PictureFolder())) {
        *error = "could not create " + PictureFolder();
        return false;
    }
    // The run's signals stay the main thread's, as without a report: the formatter starts with
    // them blocked. Without a thread (none could be made) each result is formatted as it comes.
    const platform::RunSignalsBlocked blocked;
    try {
        formatter_ = std::thread([this] { Format(); });
    } catch (const std::system_error&) {
    }
    return true;
}

void RunReport::Add(const ImageTask& task, ImageResult&& result) {
    if (!formatter_.joinable()) {
        Keep(Pending{task.index, task.relativePath, task.fullPath, std::move(result)});
        return;
    }
    bool batch = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(Pending{task.index, task.relativePath, task.fullPath, std::move(result)});
        batch = queue_.size() == kBatch;
    }
    if (batch) queued_.notify_one();
}

void RunReport::Keep(const Pending& pending) {
    std::error_code ignored;
    const uintmax_t sourceBytes = std::filesystem::file_size(pending.fullPath, ignored);
    const ReportedImage row{pending.index, pending.relativePath, pending.result,
                            sourceBytes == static_cast<uintmax_t>(-1) ? 0 : sourceBytes};
    lines_ += ReportLine(row);
    (pending.result.outcome == ImageOutcome::Error ? failedRows_ : otherRows_) += ReportRow(row);
    ++images_;
    for (const WrittenFile& file : pending.result.files) bytes_ += file.bytes;
}

void RunReport::Format() {
    std::deque<Pending> taken;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [this] { return closing_ || queue_.size() >= kBatch; });
            if (queue_.empty()) return;
            taken.swap(queue_);
        }
        for (const Pending& pending : taken) Keep(pending);
        taken.clear();
    }
}

void RunReport::Finish() {
    if (!formatter_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    queued_.notify_one();
    formatter_.join();
}

bool RunReport::Write(const RunFacts& facts, std::string* error) {
    Finish();
    return WriteText(folder_ + "/report.jsonl", {lines_, TotalsLine(images_, bytes_, facts)}, error) &&
           WriteText(folder_ + "/index.html", {PageHead(images_, facts), failedRows_, otherRows_, PageTail()}, error);
}
