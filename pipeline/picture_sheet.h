// One PNG per image of a run with a report: its pictures side by side, kStripGap apart, tops
// aligned: the source thumbnail, the level-0 heat map, and the decoded chain, whose first level is
// the decoded level 0 shown beside the source, and the smaller levels beside it packed in a column
// (PackLevels) no taller than the sheet. One file instead of four: creating files and starting
// compressed streams was most of what a report cost on small textures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pipeline/image_task.h"
#include "pixels/pixel_measures.h"
#include "texfile/png_file.h"

// Pictures at their places, none overlapping, into a width x height *sheet (its buffer reused).
// The rest is clear: transparent black in an RGBA sheet. When every picture is opaque the sheet is
// RGB (a quarter fewer bytes), the rest in a colour no picture has (clear), which the PNG file
// names transparent; RGBA when each colour tried is taken.
constexpr int32_t kStripGap = 4;  // between pictures, across and down
struct Sheet {
    int32_t width = 0, height = 0;
    int channels = 4;
    uint8_t clear[3] = {0, 0, 0};
    std::vector<uint8_t> pixels;
};
struct Placed {
    const Picture* picture = nullptr;
    int32_t x = 0, y = 0;
};
void Compose(const std::vector<Placed>& placed, int32_t width, int32_t height, Sheet* sheet);
// The pictures in order in shelves, left to right and kStripGap apart, a shelf kStripGap below
// the one before, in the narrowest column (from the widest picture up, in steps of kStripGap) in
// which none passes height, else in one row; *places gets their places, the result the width
// they take. Every picture must be at most height tall.
int32_t PackLevels(const std::vector<const Picture*>& levels, int32_t height, std::vector<Placed>* places);

// Where each part went on a written sheet; a part not on it stays empty.
struct SheetParts {
    SheetPart source, heat, level0, chain;
};
// The sheet at path, as a PNG (stored unless told): source, then heat (when given), then the chain
// (when not empty; its first level is level 0, and gets level0 only beside a heat map), each left
// out when it has no pixels. False, with nothing written, when there is no picture or the file
// cannot be written.
bool WritePictureSheet(const std::string& path, const Picture& source, const Picture* heat,
                       std::span<const Picture> chain, SheetParts* parts, PngDeflate deflate = PngDeflate::Stored);
