// RunReport: what a command-line run with --report DIR made, for people and for CI. Open creates
// DIR/img, the run's picture folder, where each image's pictures are written while it is built
// (level_check.h); Add is the run's result observer and keeps every image's facts in list order;
// Write puts in place, each through a StagedFile:
//   DIR/index.html   one page that opens offline (style and script inline, pictures from img/):
//                    the run's summary, then one row per image, failures first, with a filter box
//                    (name, outcome; also read from a "#filter=...&outcome=..." fragment) and
//                    sorting by level-0 PSNR; every <img> whose picture does not load is marked
//                    data-broken once the page has loaded, and the body then gets data-loaded.
//   DIR/report.jsonl one JSON object per image in list order ("type": "image"), then one with the
//                    run's totals ("type": "totals"). An infinite PSNR (nothing lost) is null.
// Each image's JSON line and page row are kept as text as it comes (not its result): what is left
// when the last image is over is the page's head, the totals and the writing.
// Nothing throws; a report that cannot be written is a false result with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "report/report_row.h"

class RunReport {
public:
    explicit RunReport(std::string folder) : folder_(std::move(folder)) {}

    bool Open(std::string* error);
    std::string PictureFolder() const { return folder_ + "/img"; }
    void Add(const ImageTask& task, const ImageResult& result);
    bool Write(const RunFacts& facts, std::string* error) const;

private:
    std::string folder_;
    std::string lines_;
    std::string failedRows_, otherRows_;  // the page's rows: failures first
    size_t images_ = 0;
    uint64_t bytes_ = 0;
};

