// The two texts of a run report (run_report.h): the page and the JSON lines; internal to report/.
#pragma once

#include <string>
#include <vector>

#include "report/run_report.h"

std::string ReportPage(const std::vector<RunReport::Row>& rows, const RunFacts& facts);
std::string ReportLines(const std::vector<RunReport::Row>& rows, const RunFacts& facts);

// "error", "skipped", "processed".
const char* OutcomeName(ImageOutcome outcome);
