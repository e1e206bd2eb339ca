// The dry run: a run's plan without building. The images are listed as the run lists them (its
// order, numbering, shard and left-out output folder); for each, its texture path, where its
// options come from (as --explain says it), the format it will get, level 0's size and level
// count (with --dds, the copy's format when it is not the texture's own), the options that differ from the defaults, whether --date-check would skip it, and the
// earlier image of the run that writes the same texture. Sizes come from the headers alone
// (image/picture_size.h): no image is decoded and nothing is written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run/batch_converter.h"

struct PlannedImage {
    size_t number = 0, count = 0;  // as the progress line counts
    std::string name;              // the file's name
    std::string relativePath;
    std::string texturePath;
    std::string chosenBy;          // "rule 2 (IfWidthGtEq 16)", "section [rock]", "defaults"
    std::string format;            // "DXT1", or "DXT1 (DXT5 with alpha)" when the pixels decide
    std::string ddsCopy;           // with --dds, a copy in a format of its own: "BC7 sRGB"; else empty
    bool sizeKnown = false;        // false: the header could not be read
    int32_t width = 0, height = 0;  // level 0's
    int32_t levels = 0;
    std::string changedOptions;     // "NumMips=1 HighQuality=no"; empty: none
    std::string refused;            // what the run says when it skips the image before decoding
    bool upToDate = false;          // with the date check: it would be skipped
    std::string sameTextureAs;      // the earlier image of the run that writes its texture
};

struct DryRunRequest {
    std::string inputFolder, rulesPath, outputFolder;
    bool dateCheck = false;
    bool preserveHierarchy = false;
    RunOptions run;  // its shard
};

// False, with the reason, when the rules file cannot be opened.
bool PlanRun(const DryRunRequest& request, std::vector<PlannedImage>* plan, std::string* problem);
// The plain lines of one image.
std::string PlanText(const PlannedImage& image, bool dateCheck);
