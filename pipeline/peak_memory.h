// How much memory a worker needs at most to treat one image, known before it is loaded: the
// picture's size from its file header and the size its options give level 0 (PreScaleX/Y).
// Measured with a one-job run of flat PNGs and TGAs (RGB and RGBA, 2048² to 8192²): the peak
// resident size grows by 10.7 to 11 bytes per pixel of the larger of the two, on a process of
// about 6.5 MB; the estimate takes 12 bytes per pixel and 16 MB. A picture whose header cannot be
// read counts as one of kUnknownPixels. Each thread past the first of a threaded image
// (task.threads) adds kThreadBytes: its stack and its resampling and tap buffers.
// The same header read gives the image's work for the run's schedule: level 0's pixels times its
// level count (every level is resampled from the whole source).
// With a report, an image whose pictures it keeps at full size (level_check.h) counts
// kFullPicturesBytesPerPixel more: the source and the chain as RGBA (4 + 5.3) and their sheet (up
// to 10, as RGBA).
// A --dds copy encoded in a format of its own holds the level's pixels, a converted copy for BC1
// and its blocks beside the texture's: measured the same way on 4096² RGBA, BC4 and BC7 add 4, BC1
// 6.4 bytes per pixel; the estimate adds kCopyPeakBytesPerPixel (7).
#pragma once

#include <cstdint>

class RunRules;
struct ImageTask;

constexpr uint64_t kPeakBytesPerPixel = 12;
constexpr uint64_t kFullPicturesBytesPerPixel = 20;
constexpr uint64_t kWorkerBaseBytes = uint64_t{16} << 20;
constexpr uint64_t kCopyPeakBytesPerPixel = 7;
constexpr uint64_t kUnknownPixels = uint64_t{1024} * 1024;
constexpr uint64_t kThreadBytes = uint64_t{12} << 20;

uint64_t EstimatePeakBytes(const RunRules& rules, const ImageTask& task);

struct ImageWork {
    uint64_t pixels = 0;  // of level 0 or the source, whichever is larger
    int32_t levels = 1;
    bool fullPictures = false;  // a report keeps its pictures at full size
    bool ownCopy = false;       // the DDS copy is encoded in a format of its own
    uint64_t Total() const { return pixels * static_cast<uint64_t>(levels); }
};
ImageWork EstimateWork(const RunRules& rules, const ImageTask& task);
uint64_t PeakBytesOf(const ImageWork& work, int32_t threads);  // EstimatePeakBytes from a known work
