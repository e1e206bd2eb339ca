// RunReport: what a command-line run with --report DIR made, for people and for CI. Open creates
// DIR/img, the run's picture folder, where each image's pictures are written while it is built
// (level_check.h); Add is the run's result observer and keeps every image's facts in list order;
// Write puts in place, each through a StagedFile:
//   DIR/index.html   one page that opens offline (style, script and rows inline, pictures from
//                    img/), described in report_page.h: the run's summary, then the images,
//                    failures first, with sorting, filters and a viewer; every <img> whose
//                    picture does not load is marked data-broken, and the body gets data-loaded
//                    once the first rows are made.
//   DIR/report.jsonl one JSON object per image in list order ("type": "image"), then one with the
//                    run's totals ("type": "totals"). An infinite PSNR (nothing lost) is null.
// Add only queues the result: a thread of the report's own makes each image's JSON line and page
// row from it and keeps those texts (not the result), so that the run's loop hands workers their
// next images at once (made in the loop, the texts kept workers waiting for new images). What is
// left when the last image is over is the page's head, the totals and the writing. Add and Write
// are called from one thread.
// Nothing throws; a report that cannot be written is a false result with the reason.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "report/report_row.h"

class RunReport {
public:
    explicit RunReport(std::string folder) : folder_(std::move(folder)) {}
    ~RunReport();
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    bool Open(std::string* error);
    std::string PictureFolder() const { return folder_ + "/img"; }
    void Add(const ImageTask& task, ImageResult&& result);
    // After the last Add.
    bool Write(const RunFacts& facts, std::string* error);

private:
    struct Pending {
        size_t index = 0;
        std::string relativePath;
        std::string fullPath;
        ImageResult result;
    };
    void Keep(const Pending& pending);  // its line and row made and kept
    void Format();                      // the thread's loop, until Finish
    void Finish();  // every queued result formatted, the thread ended

    std::string folder_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Pending> queue_;
    bool closing_ = false;
    std::thread formatter_;
    // The formatter's alone until it has ended.
    std::string lines_;
    std::string failedRows_, otherRows_;  // the page's rows: failures first
    size_t images_ = 0;
    uint64_t bytes_ = 0;
};
