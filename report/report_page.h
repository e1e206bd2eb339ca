// The two texts of a run report (run_report.h): the page and the JSON lines; internal to report/.
#pragma once

#include <string>
#include <vector>

#include "report/run_report.h"

// From each row's own texts (RunReport::Row::html and line) and the run's facts.
std::string ReportPage(const std::vector<RunReport::Row>& rows, const RunFacts& facts);
std::string ReportLines(const std::vector<RunReport::Row>& rows, const RunFacts& facts);
// One row's texts: its <tr> of the page, and its JSON line with the line break.
std::string ReportRow(const RunReport::Row& row);
std::string ReportLine(const RunReport::Row& row);

// "error", "skipped", "processed".
const char* OutcomeName(ImageOutcome outcome);
