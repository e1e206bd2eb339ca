// What the run report keeps of a run and of each image, and the names it shows them by; read by
// the page and the JSON lines (report_page.h) and filled by the report (run_report.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/image_task.h"
#include "run/run_plan.h"

struct RunFacts {
    RunSummary summary;
    double seconds = 0;
    int jobs = 0;
    std::vector<std::pair<std::string, std::string>> settings;  // what the command line set, in its order
};

// One image as its result comes in: its page row and JSON line are made from it then, while
// workers still run, and only those texts are kept (no copy of the result).
struct ReportedImage {
    size_t index = 0;
    const std::string& relativePath;
    const ImageResult& result;
    uint64_t sourceBytes = 0;  // of the source file, for the summary's bytes in
};

// "DXT1", "DXT3", "DXT5"; "-" for anything else.
const char* DxtName(int32_t dxtType);
// "error", "skipped", "processed".
const char* OutcomeName(ImageOutcome outcome);
