// The report part of an image's result inside the worker's kDone message (worker_protocol.h):
// texts, the picture sheet's parts and the full-size pictures' parts, then the numbers, then each
// level, then the DDS copy's format and measures; a double travels as its 64 bits.
#pragma once

#include <bit>
#include <optional>

#include "pipeline/image_task.h"
#include "run/worker_protocol.h"

namespace worker_protocol {

// Writes the fields in a fixed order with no names or tags, so GetReport must read the same fields
// in the same order and widths; a change to one needs the same change in the other. Without a
// report, nothing follows the flag.
inline void PutReport(MessageWriter& message, const std::optional<ImageReport>& report) {
    message.PutU32(report ? 1 : 0);
    if (!report) return;
    for (const std::string* text : {&report->chosenBy, &report->changedOptions, &report->sheet, &report->full.file}) {
        message.PutText(*text);
    }
    const FullPictures& full = report->full;
    // Eight parts of four numbers go out with no count in front. GetReport walks its own list in
    // this order; a swap in one list alone would give a part another's rectangle without any read
    // failing.
    for (const SheetPart* part : {&report->source, &report->level0, &report->chain, &report->heat, &full.source,
                                  &full.level0, &full.chain, &full.heat}) {
        // The cast keeps the 32 bits, so -1 goes out as 4294967295 and GetReport's cast back gives
        // -1.
        for (const int32_t v : {part->x, part->y, part->width, part->height}) message.PutU32(static_cast<uint32_t>(v));
    }
    message.PutU64(report->optionsHash);
    message.PutU32(static_cast<uint32_t>(report->sourceWidth));
    message.PutU32(static_cast<uint32_t>(report->sourceHeight));
    message.PutU32(static_cast<uint32_t>(report->dxtType));
    message.PutU64(std::bit_cast<uint64_t>(report->milliseconds));
    // The count has to precede the levels, as it alone tells GetReport where they end and the DDS
    // copy's text begins.
    message.PutU32(static_cast<uint32_t>(report->levels.size()));
    for (const LevelReport& level : report->levels) {
        message.PutU32(static_cast<uint32_t>(level.width));
        message.PutU32(static_cast<uint32_t>(level.height));
        message.PutU64(level.bytes);
        message.PutU64(std::bit_cast<uint64_t>(level.psnr));
        message.PutU32(level.maxError);
    }
    message.PutText(report->ddsCopy.format);
    message.PutU64(std::bit_cast<uint64_t>(report->ddsCopy.psnr));
    message.PutU32(report->ddsCopy.maxError);
}

// False when the message breaks off inside the part.
inline bool GetReport(MessageReader& message, std::optional<ImageReport>* out) {
    uint32_t present = 0;
    if (!message.GetU32(&present)) return false;
    // An absent report is a success too: *out keeps what it held, so a caller that needs it empty
    // must pass it empty.
    if (present == 0) return true;
    // Filled apart from *out and moved there after the last read, so a message that breaks off
    // leaves *out as it was.
    ImageReport report;
    for (std::string* text : {&report.chosenBy, &report.changedOptions, &report.sheet, &report.full.file}) {
        if (!message.GetText(text)) return false;
    }
    FullPictures& full = report.full;
    for (SheetPart* part : {&report.source, &report.level0, &report.chain, &report.heat, &full.source, &full.level0,
                            &full.chain, &full.heat}) {
        for (int32_t* v : {&part->x, &part->y, &part->width, &part->height}) {
            uint32_t value = 0;
            if (!message.GetU32(&value)) return false;
            *v = static_cast<int32_t>(value);
        }
    }
    uint32_t width = 0, height = 0, type = 0, count = 0;
    uint64_t milliseconds = 0;
    if (!message.GetU64(&report.optionsHash) || !message.GetU32(&width) || !message.GetU32(&height) ||
        !message.GetU32(&type) || !message.GetU64(&milliseconds) || !message.GetU32(&count)) {
        return false;
    }
    report.sourceWidth = static_cast<int32_t>(width);
    report.sourceHeight = static_cast<int32_t>(height);
    report.dxtType = static_cast<int32_t>(type);
    report.milliseconds = std::bit_cast<double>(milliseconds);
    // The count comes from the message, so no space is reserved by it: a level is appended only
    // after its five fields are read, and the first failed read ends the loop.
    for (; count > 0; --count) {
        LevelReport level;
        uint32_t w = 0, h = 0;
        uint64_t psnr = 0;
        if (!message.GetU32(&w) || !message.GetU32(&h) || !message.GetU64(&level.bytes) || !message.GetU64(&psnr) ||
            !message.GetU32(&level.maxError)) {
            return false;
        }
        level.width = static_cast<int32_t>(w);
        level.height = static_cast<int32_t>(h);
        level.psnr = std::bit_cast<double>(psnr);
        report.levels.push_back(level);
    }
    uint64_t copyPsnr = 0;
    if (!message.GetText(&report.ddsCopy.format) || !message.GetU64(&copyPsnr) || !message.GetU32(&report.ddsCopy.maxError)) {
        return false;
    }
    report.ddsCopy.psnr = std::bit_cast<double>(copyPsnr);
    *out = std::move(report);
    // The reader now stands just past the report, so the caller can go on with what follows it.
    return true;
}

}  // namespace worker_protocol
