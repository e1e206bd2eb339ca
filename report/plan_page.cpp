/*
 * Turns the plan of a dry run into two texts, JSON lines for programs and an HTML table for
 * people. A single loop fills both, so they list the same images in the same order. Both are
 * complete in memory before the first file is opened, and each goes through a staged file that
 * counts as written only after its commit.
 */
#include "report/plan_page.h"

#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "report/report_page.h"
#include "texfile/staged_file.h"

namespace {

bool WriteWhole(const std::string& path, const std::string& text, std::string* error) {
    StagedFile file;
    std::string folder;
    if (file.Open(path, &folder) == StagedFile::OpenResult::Ok) {
        file.Write(text.data(), text.size());
        if (file.Commit()) return true;
    }
    *error = "could not write " + path;
    return false;
}

std::string Cell(const std::string& text) { return "<td>" + Escaped(text) + "</td>"; }

}  // namespace

bool WritePlanReport(const std::string& folder, const std::vector<PlannedImage>& plan, bool dateCheck,
                     std::string* error) {
    if (!platform::CreateFolderWithParents(folder)) {
        *error = "could not create " + folder;
        return false;
    }
    std::string lines;
    std::string rows;
    for (const PlannedImage& image : plan) {
        // The ordered variant writes the keys in the order they are set below; plain json would
        // sort them by name.
        nlohmann::ordered_json line;
        line["type"] = "plan";
        line["number"] = image.number;
        line["path"] = image.relativePath;
        line["texture"] = image.texturePath;
        line["chosen_by"] = image.chosenBy;
        line["format"] = image.format;
        // Width and height are read only when sizeKnown is set; otherwise they are null here and
        // "?" in the table.
        line["width"] = image.sizeKnown ? nlohmann::ordered_json(image.width) : nlohmann::ordered_json();
        line["height"] = image.sizeKnown ? nlohmann::ordered_json(image.height) : nlohmann::ordered_json();
        line["levels"] = image.levels;
        line["changed_options"] = image.changedOptions;
        line["not_built"] = image.refused;
        if (dateCheck) line["up_to_date"] = image.upToDate;
        line["same_texture_as"] = image.sameTextureAs.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(image.sameTextureAs);
        // By default dump throws on bytes that are not UTF-8, which a path may hold; replace puts
        // U+FFFD in their place. Indent -1 keeps each object on one line.
        lines += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

        const std::string size = image.sizeKnown ? std::to_string(image.width) + " x " + std::to_string(image.height) : "?";
        // The cells must match the headings below in order and number: nine, or ten with the date
        // check. A refused image shows its reason in place of the format.
        rows += "<tr" + std::string(image.sameTextureAs.empty() ? "" : " class=\"collision\"") + ">" +
                Cell(std::to_string(image.number)) + Cell(image.relativePath) + Cell(image.texturePath) +
                Cell(image.chosenBy) + Cell(image.refused.empty() ? image.format : image.refused) + Cell(size) +
                Cell(std::to_string(image.levels)) +
                Cell(image.changedOptions.empty() ? "no option differs from the defaults" : image.changedOptions) +
                (dateCheck ? Cell(image.upToDate ? "up to date" : "built") : std::string()) +
                Cell(image.sameTextureAs.empty() ? "" : "replaces the texture of " + image.sameTextureAs) + "</tr>\n";
    }
    const std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>texkiln dry run</title><style>"
        "body{font:14px sans-serif}table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 6px;"
        "text-align:left}tr.collision{background:#fde8c8}</style></head><body>\n<h1>Dry run: " +
        std::to_string(plan.size()) + " images</h1>\n<table><tr><th>#</th><th>image</th><th>texture</th>"
        "<th>options from</th><th>format</th><th>level 0</th><th>levels</th><th>changed options</th>" +
        std::string(dateCheck ? "<th>date check</th>" : "") + "<th>collision</th></tr>\n" + rows +
        "</table>\n</body></html>\n";
    // The page is tried only after the lines were committed. If it then fails, report.jsonl stays
    // in the folder and the result is still false.
    return WriteWhole(folder + "/report.jsonl", lines, error) && WriteWhole(folder + "/index.html", page, error);
}
