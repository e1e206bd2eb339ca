/*
 * Turns a picture's header and the options its rules choose into pixels and levels, and those into
 * bytes. EstimateWork does the reading and choosing; PeakBytesOf is only arithmetic on its result,
 * so a caller that keeps the work gets the bytes for another thread count without opening the file
 * again.
 */
#include "pipeline/peak_memory.h"

#include <algorithm>

#include "pipeline/build_texture.h"
#include "pipeline/image_task.h"
#include "pipeline/level_check.h"
#include "pipeline/load_and_build.h"
#include "image/picture_size.h"

ImageWork EstimateWork(const RunRules& rules, const ImageTask& task) {
    uint32_t w = 0, h = 0;
    if (!ReadPictureSize(task.fullPath, &w, &h)) return ImageWork{kUnknownPixels, 1};
    ImageLog unsaid;  // the rule's comment belongs to the image's own turn
    const TextureOptions options = ChooseOptions(rules, task, static_cast<int32_t>(w), static_cast<int32_t>(h), unsaid);
    const uint64_t levelW = options.PreScaleX > 1 ? static_cast<uint64_t>(options.PreScaleX) : w;
    const uint64_t levelH = options.PreScaleY > 1 ? static_cast<uint64_t>(options.PreScaleY) : h;
    // A uint32_t side can exceed INT32_MAX; capped here, it cannot turn negative on the way into
    // CountLevels.
    const auto side = [](uint64_t s) { return static_cast<int32_t>(std::min<uint64_t>(s, INT32_MAX)); };
    // A report keeps the source and the chain at full size until the build is over, then lays
    // them out in one picture (level_check.h).
    const uint64_t limit = kFullSideLimit;
    const bool full =
        !task.pictureFolder.empty() && std::max<uint64_t>(w, h) <= limit && levelW <= limit && levelH <= limit;
    const bool ownCopy = task.writeDds && options.DdsFormat != DdsCopyFormat::kSame;
    return ImageWork{std::max(uint64_t{w} * h, levelW * levelH),
                     std::max(1, CountLevels(side(levelW), side(levelH), options.NumMips)), full, ownCopy};
}

uint64_t PeakBytesOf(const ImageWork& work, int32_t threads) {
    // The base already covers the first thread; testing first keeps 0 or a negative count from
    // wrapping.
    const uint64_t helpers = threads > 1 ? static_cast<uint64_t>(threads - 1) : 0;
    // With both extras a pixel counts 12 + 20 + 7 = 39 bytes: 1024 x 1024 pixels on 4 threads give
    // 16 + 39 + 3 x 12 = 91 MiB.
    const uint64_t perPixel = kPeakBytesPerPixel + (work.fullPictures ? kFullPicturesBytesPerPixel : 0) +
                              (work.ownCopy ? kCopyPeakBytesPerPixel : 0);
    return kWorkerBaseBytes + perPixel * work.pixels + kThreadBytes * helpers;
}

uint64_t EstimatePeakBytes(const RunRules& rules, const ImageTask& task) {
    return PeakBytesOf(EstimateWork(rules, task), task.threads);
}
