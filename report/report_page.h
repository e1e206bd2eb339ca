// The two texts of a run report (run_report.h): the page and the JSON lines; internal to report/.
// The page carries each image as one object of a script array, made into a row by the page's
// script only as the row scrolls into view (a page of 100,000 images opens at once), its pictures
// loaded lazily. A row: name, outcome and why it failed, the four pictures (source, decoded level
// 0, decoded chain, heat map) and the texture's facts in one line under ~140 px, options and log
// folded. A click on a picture opens the viewer: source and level 0 side by side or flipped with
// F, zoom in steps from 1/4x to 8x with pixels kept sharp, every level of the chain at level 0's
// scale, the heat map over level 0 with H; from the full-size pictures where the report kept them
// (level_check.h, loaded only then), else from the sheet, and it says which. Sorting (name, PSNR,
// largest error, bytes, size, time, either direction) and the filters (name, outcome, format,
// rule) live in the address's fragment, "#sort=psnr&dir=desc&filter=...&outcome=...&format=DXT1&rule=...",
// and so does the viewer's state, "#view=N&zoom=2&flip=source&heat=1". The summary: totals,
// a histogram of level-0 PSNR with the worst ten linked, and outcomes by kind, what was ruled out
// by its size apart from failures. PSNR is against the level's pixels before encoding. For tests
// and for a person timing it, the body gets data-first-rows-ms (when the first rows were made)
// and, once loaded, data-width (the page's width, to see it needs no horizontal scroll bar).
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
// One row's texts: its object of the page's array, and its JSON line with the line break.
std::string ReportRow(const ReportedImage& row);
std::string ReportLine(const ReportedImage& row);
// Text made safe for the page's HTML, inside elements and attribute values.
std::string Escaped(std::string_view text);
