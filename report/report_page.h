// The two texts of a run report (run_report.h): the page and the JSON lines; internal to report/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/report_row.h"

// The page is its head, then each image's row (failures first, each group in list order), then
// its tail; the JSON lines are each image's line in list order, then the totals line.
std::string PageHead(size_t images, const RunFacts& facts);
std::string_view PageTail();
// bytes: of every file the images wrote.
std::string TotalsLine(size_t images, uint64_t bytes, const RunFacts& facts);
// One row's texts: its <tr> of the page, and its JSON line with the line break.
std::string ReportRow(const ReportedImage& row);
std::string ReportLine(const ReportedImage& row);
// Text made safe for the page's HTML, inside elements and attribute values.
std::string Escaped(std::string_view text);
