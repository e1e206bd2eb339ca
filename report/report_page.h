// The two texts of a run report (run_report.h): the page and the JSON lines; internal to report/.
#pragma once

#include <string>
#include <vector>

#include "report/report_row.h"

// From each row's own texts (ReportedImage::html and line) and the run's facts.
std::string ReportPage(const std::vector<ReportedImage>& rows, const RunFacts& facts);
std::string ReportLines(const std::vector<ReportedImage>& rows, const RunFacts& facts);
// One row's texts: its <tr> of the page, and its JSON line with the line break.
std::string ReportRow(const ReportedImage& row);
std::string ReportLine(const ReportedImage& row);

