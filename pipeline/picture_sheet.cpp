#include "pipeline/picture_sheet.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pipeline/report_buffers.h"
#include "texfile/png_file.h"

namespace {

size_t PixelCount(int32_t width, int32_t height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

}  // namespace

void Compose(const std::vector<Placed>& placed, int32_t width, int32_t height, Sheet* sheet) {
    sheet->width = width;
    sheet->height = height;
    // The clear colours tried for an RGB sheet: red 1, green 16 k + 7, blue 255 - green; a bit of
    // taken for each one a picture has.
    bool opaque = true;
    uint32_t taken = 0;
    for (const Placed& place : placed) {
        const Picture* p = place.picture;
        if (!opaque) break;
        // Branch-free first (vector code): the least alpha, and whether any red is 1 at all.
        uint8_t least = 255, redOne = 0;
        for (size_t i = 0; i < p->rgba.size(); i += 4) {
            least &= p->rgba[i + 3];
            redOne |= p->rgba[i] == 1;
        }
        opaque = least == 255;
        for (size_t i = 0; opaque && redOne && i < p->rgba.size(); i += 4) {
            const uint8_t* c = &p->rgba[i];
            if (c[0] == 1 && c[1] % 16 == 7 && c[2] == 255 - c[1]) taken |= 1u << (c[1] / 16);
        }
    }
    opaque = opaque && taken != 0xFFFF;
    sheet->channels = opaque ? 3 : 4;
    if (opaque) {
        const int k = std::countr_one(taken);
        sheet->clear[0] = 1;
        sheet->clear[1] = static_cast<uint8_t>(16 * k + 7);
        sheet->clear[2] = static_cast<uint8_t>(255 - sheet->clear[1]);
    } else {
        std::fill_n(sheet->clear, 3, 0);
    }
    const size_t channels = static_cast<size_t>(sheet->channels);
    const size_t rowBytes = static_cast<size_t>(width) * channels;
    // Every byte is written below, gaps included: no clearing of the reused buffer first.
    sheet->pixels.resize(rowBytes * static_cast<size_t>(height));
    std::vector<const Placed*> byLeft;
    for (const Placed& place : placed) byLeft.push_back(&place);
    std::sort(byLeft.begin(), byLeft.end(), [](const Placed* a, const Placed* b) { return a->x < b->x; });
    // Clear pixels: transparent black, or the clear colour.
    const auto fillClear = [&](uint8_t* out, size_t pixels) {
        if (channels == 4) {
            std::memset(out, 0, pixels * 4);
            return;
        }
        for (size_t i = 0; i < pixels; ++i) std::memcpy(out + i * 3, sheet->clear, 3);
    };
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = sheet->pixels.data() + static_cast<size_t>(y) * rowBytes;
        int32_t x = 0;  // the row is written up to here
        for (const Placed* place : byLeft) {
            const Picture& p = *place->picture;
            if (y < place->y || y >= place->y + p.height) continue;
            fillClear(row + static_cast<size_t>(x) * channels, static_cast<size_t>(place->x - x));
            uint8_t* out = row + static_cast<size_t>(place->x) * channels;
            const uint8_t* in = p.rgba.data() + PixelCount(p.width, y - place->y) * 4;
            if (channels == 4) {
                std::memcpy(out, in, static_cast<size_t>(p.width) * 4);
            } else {
                // Four bytes a pixel, each pixel's alpha overwritten by the next one's red; the
                // last pixel's three alone, so nothing past the picture's place is touched.
                const size_t last = static_cast<size_t>(p.width) - 1;
                for (size_t i = 0; i < last; ++i) std::memcpy(out + i * 3, in + i * 4, 4);
                std::memcpy(out + last * 3, in + last * 4, 3);
            }
            x = place->x + p.width;
        }
        fillClear(row + static_cast<size_t>(x) * channels, static_cast<size_t>(width - x));
    }
}

int32_t PackLevels(const std::vector<const Picture*>& levels, int32_t height, std::vector<Placed>* places) {
    places->clear();
    if (levels.empty()) return 0;
    int32_t widest = 0, row = -kStripGap;
    for (const Picture* p : levels) {
        widest = std::max(widest, p->width);
        row += p->width + kStripGap;
    }
    // The narrowest column tried first; one row, the widest, always fits.
    for (int32_t column = widest;; column = std::min(row, column + kStripGap)) {
        places->clear();
        int32_t x = 0, y = 0, shelf = 0, used = 0;
        bool fits = true;
        for (const Picture* p : levels) {
            if (x > 0 && x + p->width > column) {
                y += shelf + kStripGap;
                x = shelf = 0;
            }
            if (y + p->height > height) {
                fits = false;
                break;
            }
            places->push_back(Placed{p, x, y});
            used = std::max(used, x + p->width);
            x += p->width + kStripGap;
            shelf = std::max(shelf, p->height);
        }
        if (fits || column >= row) return used;
    }
}

bool WritePictureSheet(const std::string& path, const Picture& source, const Picture* heat,
                       std::span<const Picture> chain, SheetParts* parts, PngDeflate deflate) {
    // Left to right: the source, the heat map and the chain, each with the part it fills. The chain
    // is level 0 and beside it the smaller levels in a column as narrow as the sheet's height
    // lets them be: in one row, each below its predecessor's height, most of them was clear.
    std::vector<Placed> placed;
    int32_t width = 0, height = 0;
    const auto beside = [&](const Picture& picture, SheetPart* part) {
        if (picture.rgba.empty()) return;
        if (width > 0) width += kStripGap;
        placed.push_back(Placed{&picture, width, 0});
        if (part) *part = SheetPart{width, 0, picture.width, picture.height};
        width += picture.width;
        height = std::max(height, picture.height);
    };
    SheetParts at;
    beside(source, &at.source);
    if (heat) beside(*heat, &at.heat);
    if (!chain.empty()) {
        const int32_t chainLeft = width + (width > 0 ? kStripGap : 0);
        beside(chain.front(), heat && !heat->rgba.empty() ? &at.level0 : nullptr);
        std::vector<const Picture*> rest;
        for (size_t i = 1; i < chain.size(); ++i) {
            if (!chain[i].rgba.empty()) rest.push_back(&chain[i]);
        }
        for (const Picture& p : chain) height = std::max(height, p.height);
        std::vector<Placed> column;
        const int32_t columnWidth = PackLevels(rest, height, &column);
        int32_t chainHeight = chain.front().height;
        for (Placed& place : column) {
            place.x += width + kStripGap;
            chainHeight = std::max(chainHeight, place.y + place.picture->height);
            placed.push_back(place);
        }
        if (!column.empty()) width += kStripGap + columnWidth;
        at.chain = SheetPart{chainLeft, 0, width - chainLeft, chainHeight};
    }
    if (placed.empty()) return false;
    thread_local Sheet sheet;
    Compose(placed, width, height, &sheet);
    // Stored, for the sheets: any compression cost more than the rest of the report.
    const bool written =
        WritePngFile(path, sheet.pixels, sheet.width, sheet.height, sheet.channels, deflate, nullptr, sheet.clear);
    ReleaseIfLarge(sheet.pixels);
    if (written) *parts = at;
    return written;
}
