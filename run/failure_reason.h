// What an image's log says about why it is in the error list, for the terminal's summary and the
// run report: the line that says why (its red texts, or the "Skip: ..." text of a size the run
// refuses, on one line), and whether it was ruled out by its size rather than failing.
#pragma once

#include <string>
#include <vector>

#include "log/log.h"

std::string FailureReason(const std::vector<LogPiece>& log);
// "Skip: not power-2-size", "Skip: too small.", "Skip: too large": the image loaded and its size
// was refused.
bool RuledOutBySize(const std::vector<LogPiece>& log);
