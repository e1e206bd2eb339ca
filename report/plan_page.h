// The dry run's plan (run/dry_run.h) as a report: DIR/index.html, one table row per image in run
// order, and DIR/report.jsonl, one JSON object per image ("type": "plan"), without pictures.
// False, with the reason, when a file cannot be written.
#pragma once

#include <string>
#include <vector>

#include "run/dry_run.h"

bool WritePlanReport(const std::string& folder, const std::vector<PlannedImage>& plan, bool dateCheck,
                     std::string* error);
