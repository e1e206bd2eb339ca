/*
 * Turns the results of a run into JSON lines, one object per image and one for the totals. Both
 * kinds end in Dumped, which gives compact text closed by one line break. No state is kept between
 * calls, so the caller decides the order of the lines and hands in the byte total. Keys come out
 * sorted by name, as plain nlohmann json keeps its objects that way.
 */
#include <cmath>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "report/report_page.h"

namespace {

using nlohmann::json;

// JSON has no infinity, which is the PSNR of identical pixels, so a value that is not finite
// becomes null.
json Psnr(double psnr) { return std::isfinite(psnr) ? json(psnr) : json(nullptr); }

// "NumMips=1 HighQuality=no" as an object of texts.
json Changed(const std::string& text) {
    // For the text above, the first space is at 9, giving the pair "NumMips=1", and from moves to
    // 10. No space follows, so end becomes the length, 24, and from = 25 ends the loop. A piece
    // without "=" is dropped, as is the empty piece between two spaces; a repeated name keeps its
    // last value.
    json changed = json::object();
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find(' ', from);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(from, end - from);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos) changed[pair.substr(0, equals)] = pair.substr(equals + 1);
        from = end + 1;
    }
    return changed;
}

json ImageLine(const ReportedImage& row) {
    json line = {{"type", "image"}, {"index", row.index + 1}, {"path", row.relativePath},
                 {"outcome", OutcomeName(row.result.outcome)}};
    json files = json::array();
    for (const WrittenFile& file : row.result.files) files.push_back({{"path", file.path}, {"bytes", file.bytes}});
    line["files"] = files;
    // Without a report the line ends here, with type, index, path, outcome and files as its only
    // keys.
    if (!row.result.report) return line;
    const ImageReport& r = *row.result.report;
    // Sixteen hex digits and the closing zero. The hash goes out as text because many JSON readers
    // hold numbers as doubles, which are exact only up to 2^53.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(r.optionsHash));
    line["chosen_by"] = r.chosenBy;
    line["changed_options"] = Changed(r.changedOptions);
    line["options_hash"] = hash;
    line["source"] = {{"width", r.sourceWidth}, {"height", r.sourceHeight}};
    line["format"] = r.dxtType ? json(DxtName(r.dxtType)) : json(nullptr);
    json levels = json::array();
    for (const LevelReport& level : r.levels) {
        levels.push_back({{"width", level.width}, {"height", level.height}, {"bytes", level.bytes},
                          {"psnr", Psnr(level.psnr)}, {"max_error", level.maxError}});
    }
    line["levels"] = levels;
    if (!r.ddsCopy.format.empty()) {
        line["dds_copy"] = {
            {"format", r.ddsCopy.format}, {"psnr", Psnr(r.ddsCopy.psnr)}, {"max_error", r.ddsCopy.maxError}};
    }
    const auto parts = [](json* into, const SheetPart& source, const SheetPart& level0, const SheetPart& chain,
                          const SheetPart& heat) {
        // All four names are set in any case; a part of width 0 becomes null rather than a missing
        // key.
        for (const auto& [name, part] :
             {std::pair{"source", &source}, {"level0", &level0}, {"chain", &chain}, {"heat", &heat}}) {
            (*into)[name] = part->width > 0 ? json{{"x", part->x}, {"y", part->y}, {"width", part->width},
                                                   {"height", part->height}}
                                            : json(nullptr);
        }
    };
    json pictures = {{"sheet", r.sheet}};
    parts(&pictures, r.source, r.level0, r.chain, r.heat);
    json full(nullptr);
    if (!r.full.file.empty()) {
        full = {{"file", r.full.file}};
        parts(&full, r.full.source, r.full.level0, r.full.chain, r.full.heat);
    }
    pictures["full"] = full;
    line["pictures"] = pictures;
    line["milliseconds"] = r.milliseconds;
    return line;
}

// Texts from the file system need not be UTF-8: such bytes are replaced rather than thrown at.
std::string Dumped(const json& line) { return line.dump(-1, ' ', false, json::error_handler_t::replace) + '\n'; }

}  // namespace

std::string ReportLine(const ReportedImage& row) { return Dumped(ImageLine(row)); }

std::string TotalsLine(size_t images, uint64_t bytes, const RunFacts& facts) {
    // Starts as an object so that a run without settings gives {} and not null.
    json settings = json::object();
    for (const auto& [key, value] : facts.settings) settings[key] = value;
    return Dumped({{"type", "totals"},
                   {"images", images},
                   {"errors", facts.summary.errors},
                   {"skipped", facts.summary.skipped},
                   {"processed", facts.summary.processed},
                   {"replaced", facts.summary.replacedTextures},
                   {"bytes", bytes},
                   {"seconds", facts.seconds},
                   {"jobs", facts.jobs},
                   {"settings", settings}});
}
