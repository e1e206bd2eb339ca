#include "pipeline/peak_memory.h"

#include <algorithm>

#include "pipeline/image_task.h"
#include "pipeline/load_and_build.h"
#include "image/picture_size.h"

uint64_t EstimatePeakBytes(const RunRules& rules, const ImageTask& task) {
    uint32_t w = 0, h = 0;
    if (!ReadPictureSize(task.fullPath, &w, &h)) return kWorkerBaseBytes + kPeakBytesPerPixel * kUnknownPixels;
    ImageLog unsaid;  // the rule's comment belongs to the image's own turn
    const TextureOptions options = ChooseOptions(rules, task, static_cast<int32_t>(w), static_cast<int32_t>(h), unsaid);
    const uint64_t levelW = options.PreScaleX > 1 ? static_cast<uint64_t>(options.PreScaleX) : w;
    const uint64_t levelH = options.PreScaleY > 1 ? static_cast<uint64_t>(options.PreScaleY) : h;
    const uint64_t pixels = std::max(uint64_t{w} * h, levelW * levelH);
    const bool ownCopy = task.writeDds && options.DdsFormat != DdsCopyFormat::kSame;
    return kWorkerBaseBytes + (kPeakBytesPerPixel + (ownCopy ? kCopyPeakBytesPerPixel : 0)) * pixels;
}
