#include "pipeline/build_texture.h"

#include <IL/il.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pipeline/build_steps.h"
#include "pipeline/dds_copy.h"
#include "pipeline/encoded_level.h"
#include "pipeline/level_check.h"
#include "image/linear_reduce.h"
#include "pixels/pixel_passes.h"
#include "texfile/staged_file.h"
#include "texfile/output_path.h"
#include "texfile/texture_file.h"
#include "encoder/encode_dxt.h"
#include "platform/interrupt.h"
#include "platform/platform.h"
#include "hqx/hqx.h"
#include "image/tex_image.h"
#include "rules/name_hash.h"
#include "rules/texture_options.h"

namespace {

struct DxtChoice {
    int32_t type = 1;        // the number the header carries: 1, 3 or 5
    int32_t formatCode = 0;  // kFormatDxt1, kFormatDxt3 or kFormatDxt5
};

// What stays fixed for the whole build.
struct Build {
    const TextureOptions& options;
    const std::string& outputPath;
    ImageLog& log;
    TexImage& source;
    int32_t width, height;  // level 0
    int32_t srcW, srcH;
    int32_t alphaFormat;
    DxtChoice dxt;
    DdsCopy* dds;  // null unless a DDS copy is asked for
    LevelChecker* checker;  // null unless the run has a report
    bool rgbSource;  // the source store stays R G B: levels are made in RGB, made RGBA when a step needs it
};

constexpr const char* kScaleNames[] = {
    "SCALEALGORITHM_NEAREST", "SCALEALGORITHM_LINEAR", "SCALEALGORITHM_BILINEAR",
    "SCALEALGORITHM_BOX",     "SCALEALGORITHM_TRIANGLE", "SCALEALGORITHM_BELL",
    "SCALEALGORITHM_BSPLINE", "SCALEALGORITHM_LANCZOS3", "SCALEALGORITHM_MITCHELL",
};

DxtChoice ChooseDxtType(const TextureOptions& o, int32_t alphaFormat, ImageLog& log) {
    DxtChoice choice;
    if (o.ForceDXT > 0) {
        choice.type = o.ForceDXT;
    } else if (alphaFormat == ALPHAFORMAT_NONE) {
        choice.type = o.DXT24Type;
    } else if (alphaFormat == ALPHAFORMAT_1BIT || alphaFormat == ALPHAFORMAT_8BIT) {
        choice.type = o.DXT32Type;
    } else {
        log.Log(kLogYellow, "Uhoh: unhandled ALPHAFORMAT\n");
        choice.type = 1;
    }
    switch (choice.type) {
        case 1: choice.formatCode = kFormatDxt1; break;
        case 3: choice.formatCode = kFormatDxt3; break;
        case 5: choice.formatCode = kFormatDxt5; break;
        default:
            log.Log(kLogYellow, "Uhoh: unhandled dxt format. Fallback to dxt1\n");
            choice.formatCode = kFormatDxt1;
    }
    return choice;
}

// The red line of an output file that could not be opened; true when it was.
bool Opened(ImageLog& log, StagedFile::OpenResult result, const std::string& path, const std::string& folder) {
    switch (result) {
        case StagedFile::OpenResult::Ok: return true;
        case StagedFile::OpenResult::FolderFailed:
            log.Log(kLogRed, "  Could not create output directory '%s'\n", Shown(folder).c_str());
            return false;
        case StagedFile::OpenResult::FileFailed:
            log.Log(kLogRed,
                    "Uhoh: Could not open output file (%s) for writing. If Vista/Win7, Texkiln might need to be "
                    "run as admin to write here.\n",
                    Shown(path).c_str());
            return false;
    }
    return false;
}

enum class LevelBuilt { kWritten, kNoMemory, kNothingEncoded };

// The RGBA store of an image that should be w x h; null when the library could not make it so.
uint8_t* LockLevel(TexImage& image, int32_t w, int32_t h) {
    uint8_t* p = image.LockRGBA();
    return p && image.Width() == w && image.Height() == h ? p : nullptr;
}

// Makes the level image w x h from the whole filtered source: hqx for an exact double or quadruple
// of an opaque source when allowed, the level's resampling filter otherwise (in linear light for a
// reduction with LinearMips). False when the library ran out of memory on the way.
bool ResampleLevel(const Build& b, TexImage& level, int s, int32_t w, int32_t h, const LevelTrace& trace,
                   bool premade) {
    const bool twice = w == 2 * b.srcW && h == 2 * b.srcH;
    const bool fourTimes = w == 4 * b.srcW && h == 4 * b.srcH;
    if (b.options.UseHQXUpscale && b.alphaFormat == ALPHAFORMAT_NONE && (twice || fourTimes)) {
        trace(twice ? " - Scaling: HQ2X Upsize\n" : " - Scaling: HQ4X Upsize\n");
        level.CopyFrom(b.source);
        level.SetScaleAlgorithm(SCALEALGORITHM_LINEAR);
        level.Resize(w, h);
        const auto* from = reinterpret_cast<const uint32_t*>(LockLevel(b.source, b.srcW, b.srcH));
        auto* to = reinterpret_cast<uint32_t*>(LockLevel(level, w, h));
        if (!from || !to) return false;
        if (b.options.LinearMips) trace(" - LinearMips: hqx upscale, left as it is\n");
        if (twice) {
            hq2x_32(from, to, b.srcW, b.srcH);
        } else {
            hq4x_32(from, to, b.srcW, b.srcH);
        }
        level.Unlock();
        b.source.Unlock();
        return true;
    }
    const int32_t algorithm = b.options.LevelScaleAlgorithm[s];
    if (algorithm >= 0 && algorithm <= SCALEALGORITHM_MITCHELL) {
        trace(" - Scaling: %s\n", kScaleNames[algorithm]);
    } else {
        trace(" - Scaling: UHOH, bad value %d\n", algorithm);
    }
    level.SetScaleAlgorithm(algorithm);
    if (b.options.LinearMips) {
        if (w <= b.srcW && h <= b.srcH && (w < b.srcW || h < b.srcH)) {
            trace(" - LinearMips: filtered in linear light\n");
            return ReduceImageInLinearLight(b.source, level, w, h, algorithm);
        }
        trace(" - LinearMips: not a reduction, left as it is\n");
    }
    if (!premade) level.ResizeFrom(b.source, w, h);
    return true;
}

// Levels below this side are resampled together, when they are plain reductions (SmallLevels).
constexpr int32_t kSmallSide = 128;

// The small levels, resampled from the source in one pass when the first of them is reached: a
// level takes the plain ResizeFrom (no hqx, no linear light, not the source itself, a reduction;
// every later level is smaller, so one too) with a filter SetScaleAlgorithm takes silently. The
// same bytes as one ResizeFrom each, since the resampler gives each size its own taps.
struct SmallLevels {
    int first = -1;  // the level of images[0]
    std::vector<std::unique_ptr<TexImage>> images;  // null: made by its own ResampleLevel

    static bool Plain(const Build& b, int L) {
        const int32_t w = b.width >> L, h = b.height >> L;
        const int32_t algorithm = b.options.LevelScaleAlgorithm[std::min(L, kOptionLevels - 1)];
        return w < kSmallSide && h < kSmallSide && (w < b.srcW || h < b.srcH) && !b.options.LinearMips &&
               algorithm >= 0 && algorithm <= SCALEALGORITHM_MITCHELL;
    }

    // The premade level L, or null.
    TexImage* For(const Build& b, int L, int levelCount) {
        if (first < 0 && Plain(b, L)) {
            first = L;
            std::vector<TexImage*> made;
            std::vector<TexImage::Size> sizes;
            for (int l = L; l < levelCount; ++l) {
                images.push_back(Plain(b, l) ? std::make_unique<TexImage>() : nullptr);
                if (!images.back()) continue;
                images.back()->SetScaleAlgorithm(b.options.LevelScaleAlgorithm[std::min(l, kOptionLevels - 1)]);
                made.push_back(images.back().get());
                sizes.push_back({b.width >> l, b.height >> l});
            }
            TexImage::ResizeEachFrom(b.source, made, sizes);
        }
        const int i = L - first;
        return first >= 0 && i < static_cast<int>(images.size()) ? images[static_cast<size_t>(i)].get() : nullptr;
    }
};

// The preview picture of level L beside the texture: rock.dxtkvn gives rock_mip2.tga for level 2.
// It is made in memory and put in place like the texture, so no half picture is ever left; a
// failure is told in the library's own words, as a direct save would.
void WritePreview(const Build& b, TexImage& level, int L, std::vector<WrittenFile>* files) {
    const std::string path = BesideTexture(b.outputPath, ("_mip" + std::to_string(L) + ".tga").c_str());
    const std::vector<uint8_t> tga = level.SaveTga();
    if (tga.empty()) return;
    StagedFile file;
    std::string folder;
    uint64_t bytes = 0;
    if (file.Open(path, &folder) == StagedFile::OpenResult::Ok) {
        file.Write(tga.data(), tga.size());
        if (file.Commit(&bytes)) {
            files->push_back(WrittenFile{path, bytes});
            return;
        }
    }
    ReportFileNotOpened();
}

void TraceData(const LevelTrace& trace, const char* stage, const uint8_t* data, size_t bytes) {
    if (!trace.on) return;  // the checksum is only for the trace
    const int32_t count = static_cast<int32_t>(bytes);
    // The address as hexadecimal digits after the "0x" of the text, as Windows printed it.
    trace(" - %s- data at 0x%016" PRIXPTR " len %d(0x%08X) crc 0x%08X\n", stage, reinterpret_cast<uintptr_t>(data),
          count, static_cast<unsigned>(count), Crc32(data, bytes));
}

EncoderSettings SettingsFor(const Build& b) {
    EncoderSettings settings;
    settings.quality = b.options.HighQuality ? kQualityHigh : kQualityLower;
    settings.mipGeneration = 32;
    settings.textureKind = 0;
    settings.format = b.dxt.formatCode;
    settings.oneBitAlpha = b.alphaFormat == ALPHAFORMAT_1BIT;
    if (b.dxt.formatCode == kFormatDxt1) settings.fourColourOnly = !b.options.Allow3ColorModeDXT1;
    return settings;
}

// Encodes the level (p: its RGBA store after clamp and border, or its RGB store) into the
// hand-over buffer. DXT1 takes the RGB of an RGBA store with any alpha below 255 (an opaque one as
// it is, without the conversion). False when that RGB store could not be made.
bool EncodeLevel(const Build& b, TexImage& level, uint8_t* p, int32_t w, int32_t h, int32_t bytesPerPixel) {
    EncoderSettings settings = SettingsFor(b);
    int32_t layout = bytesPerPixel == 3 ? kLayoutRGB : kLayoutRGBA;
    if (bytesPerPixel == 4 && b.dxt.formatCode == kFormatDxt1 && !AllOpaque(p, w, h)) {
        level.Unlock();
        p = level.LockRGB();
        if (!p) return false;
        layout = kLayoutRGB;
        bytesPerPixel = 3;
    }
    level.Bind();
    switch (ilGetInteger(IL_IMAGE_FORMAT)) {
        case IL_BGR:
        case IL_BGRA: settings.swapRedBlue = true; break;
        case IL_RGB:
        case IL_RGBA: break;
        default: b.log.Direct("Texture in unhandled format!");
    }
    EncodeDxt(p, w, h, bytesPerPixel * w, layout, settings, OnEncoderWrite, nullptr);
    level.Unlock();
    return true;
}

size_t RgbBytes(int32_t w, int32_t h) { return static_cast<size_t>(w) * static_cast<size_t>(h) * 3; }

// Hands the encoded level to the texture, the DDS copy and the checker (before: the pixels it was
// given, when there is a checker: RGBA in R G B order, or an RGB store, B G R when bgr).
LevelBuilt Deliver(const Build& b, TextureFileWriter& writer, std::span<const uint8_t> before, int channels,
                   bool bgr, int32_t w, int32_t h) {
    const bool delivered = EncodedLevel::Size() > 0;
    if (delivered) {
        writer.WriteLevel(EncodedLevel::Data(), static_cast<int32_t>(EncodedLevel::Size()));
        if (b.dds) b.dds->WriteLevel({EncodedLevel::Data(), EncodedLevel::Size()}, before, channels, bgr, w, h);
        if (b.checker) {
            b.checker->Check(before, channels, bgr, w, h, {EncodedLevel::Data(), EncodedLevel::Size()},
                             b.dxt.formatCode);
        }
    }
    EncodedLevel::Release();
    return delivered ? LevelBuilt::kWritten : LevelBuilt::kNothingEncoded;
}

// True when nothing of settings level s changes the made level's colour before DXT1, which drops
// alpha, takes it: no filter, quality step, clamp of R, G or B, border, preview or trace. The
// report's checker reads the RGB store as it is.
bool LevelStaysRgb(const Build& b, int s, const LevelTrace& trace) {
    const TextureOptions& o = b.options;
    return b.dxt.formatCode == kFormatDxt1 && !trace.on && !AnyLevelFilter(o, s) &&
           !AnyLevelQuality(o) && !ClampsRgb(s, o, b.dxt.formatCode) && o.PlanarAlphaBorder <= 0 &&
           !o.DoPreview[s];
}

// One level from the filtered source to its record.
LevelBuilt BuildLevel(const Build& b, TextureFileWriter& writer, int L, double* coverage,
                      std::vector<WrittenFile>* previews, TexImage* premade) {
    const int s = std::min(L, kOptionLevels - 1);  // levels beyond the settings use the last one's
    const int32_t w = b.width >> L;
    const int32_t h = b.height >> L;
    const LevelTrace trace{b.log, b.options.VerboseCompress[s]};
    trace("Shrinking %s to %d x %d, mip %d. VerboseCompress is on\n", Shown(b.outputPath).c_str(), w, h, L);
    if (b.options.DilateColour) trace(" - DilateColour: transparent texels took the nearest colour\n");

    const bool staysRgb = b.rgbSource && LevelStaysRgb(b, s, trace);
    // A level that is the source itself, which nothing changes, is encoded from its store, not a copy.
    const bool isSource = staysRgb && w == b.srcW && h == b.srcH;
    std::optional<TexImage> own;
    TexImage& level = premade ? *premade : own.emplace();
    if (!isSource && !ResampleLevel(b, level, s, w, h, trace, premade != nullptr)) return LevelBuilt::kNoMemory;
    if (staysRgb) {
        // Nothing between the resize and the encoder reads or changes the level: DXT1 from its RGB.
        TexImage& made = isSource ? b.source : level;
        uint8_t* rgb = made.StoreRGB();
        if (!rgb || made.Width() != w || made.Height() != h) return LevelBuilt::kNoMemory;
        return EncodeLevel(b, made, rgb, w, h, 3)
                   ? Deliver(b, writer, {rgb, RgbBytes(w, h)}, 3, made.RedBlueSwapped(), w, h)
                   : LevelBuilt::kNoMemory;
    }
    // The filters and the steps after them work on RGBA, as the level of an RGBA source is made.
    if (!LockLevel(level, w, h)) return LevelBuilt::kNoMemory;
    ApplyLevelFilters(b.options, s, level, trace);

    uint8_t* p = LockLevel(level, w, h);
    if (!p) return LevelBuilt::kNoMemory;
    ApplyLevelQuality(b.options, L, p, w, h, coverage, trace);
    ClampLevelColours(s, b.options, b.log, b.dxt.formatCode, p, w, h);
    if (b.options.PlanarAlphaBorder > 0) {
        trace(" - Adding alpha border.\n");
        DrawAlphaBorder(p, w, h, b.options.PlanarAlphaBorder);
    }
    trace(b.options.DoPreview[s] ? " - DoPreview: yes (writing .tga)\n" : " - DoPreview: no (.dxtkvn written only)\n");
    TraceData(trace, "Pre-compression", p, static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    if (b.options.DoPreview[s]) {
        WritePreview(b, level, L, previews);
        p = LockLevel(level, w, h);  // the pointer is only good until the library next touches the image
        if (!p) return LevelBuilt::kNoMemory;
    }

    // The encoder may convert the store; the checker needs the pixels it was given (in the thread's
    // buffer, see ReleaseIfLarge).
    thread_local std::vector<uint8_t> before;
    before.clear();
    if (b.checker || (b.dds && b.dds->NeedsPixels())) {
        before.assign(p, p + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        if (level.RedBlueSwapped()) SwapRedBlue(before, 4);
    }
    if (!EncodeLevel(b, level, p, w, h, 4)) return LevelBuilt::kNoMemory;
    TraceData(trace, "Post-compression", EncodedLevel::Data(), EncodedLevel::Size());
    const LevelBuilt built = Deliver(b, writer, before, 4, false, w, h);
    ReleaseIfLarge(before);
    trace(" - Done\n\n");
    return built;
}

}  // namespace

int32_t CountLevels(int32_t width, int32_t height, int32_t numMips) {
    int32_t n = 1;
    for (int32_t a = width, b = height; a > 4 && b > 4; a >>= 1, b >>= 1) ++n;
    return std::min(n, numMips);
}

BuiltTexture BuildTexture(const TextureOptions& options, const std::string& outputPath, ImageLog& log,
                          TexImage& source, int32_t width, int32_t height, bool writeDds,
                          LevelChecker* checker) {
    const int32_t alphaFormat = source.alphaFormat;
    const DxtChoice dxt = ChooseDxtType(options, alphaFormat, log);
    DdsCopy ddsCopy(options, dxt.type, alphaFormat == ALPHAFORMAT_1BIT, checker != nullptr);
    Build b{options, outputPath, log, source, width, height, source.Width(), source.Height(), alphaFormat,
            dxt, writeDds ? &ddsCopy : nullptr, checker, false};
    const std::string ddsPath = writeDds ? BesideTexture(outputPath, ".dds") : std::string();

    BuiltTexture built;
    TextureFileWriter writer;
    std::string folder;
    if (!Opened(log, writer.Open(outputPath, &folder), outputPath, folder)) return built;
    if (b.dds && !Opened(log, b.dds->Open(ddsPath, &folder), ddsPath, folder)) return built;

    ApplySourceFilters(options, source);
    // An RGB source stays RGB unless a step reads its RGBA (hqx and linear light take the source's
    // RGBA store); dilation has no transparent texel to fill in it.
    const bool hqx = options.UseHQXUpscale && (width > b.srcW || height > b.srcH);
    b.rgbSource = !hqx && !options.LinearMips && source.StoreRGB() && source.Width() == b.srcW &&
                  source.Height() == b.srcH;
    uint8_t* const sourceStore = b.rgbSource ? source.StoreRGB() : LockLevel(source, b.srcW, b.srcH);
    if (!sourceStore) {
        log.Log(kLogRed, "Uhoh: not enough memory for %s; not written.\n", Shown(outputPath).c_str());
        return built;
    }
    // Before the mean and every level, so neither reads the colour under transparent texels.
    if (options.DilateColour && !b.rgbSource) DilateTransparentColour(sourceStore, b.srcW, b.srcH);
    const std::array<uint8_t, 4> mean = MeasureAverageColour(source);

    TextureFileHeader header;
    header.dxtType = b.dxt.type;
    std::copy(mean.begin(), mean.end(), header.averageColour);
    header.levelCount = CountLevels(width, height, options.NumMips);
    header.baseHeight = height;
    header.baseWidth = width;
    writer.WriteHeader(header);
    if (b.dds) b.dds->WriteHeader(width, height, header.levelCount);

    std::vector<WrittenFile> previews;
    double coverage = 0.0;  // level 0's alpha coverage, when AlphaCoverage is on
    SmallLevels small;
    for (int L = 0; L < header.levelCount; ++L) {
        if (platform::InterruptSignal() != 0) {
            built.abandoned = true;
            built.files = std::move(previews);
            return built;
        }
        const LevelBuilt level =
            BuildLevel(b, writer, L, &coverage, &previews, small.For(b, L, header.levelCount));
        if (level != LevelBuilt::kWritten) {
            // A record short would leave a file whose header lies; the older texture stays.
            log.Log(kLogRed,
                    level == LevelBuilt::kNoMemory ? "Uhoh: not enough memory for mip %d; %s not written.\n"
                                                   : "Uhoh: the encoder delivered nothing for mip %d; %s not written.\n",
                    L, Shown(outputPath).c_str());
            built.files = std::move(previews);
            return built;
        }
    }
    // The copy goes first: when it fails, the texture is not replaced either.
    uint64_t ddsBytes = 0, bytes = 0;
    const bool ddsCommitted = !b.dds || b.dds->Commit(&ddsBytes);
    if (!ddsCommitted || !writer.Commit(&bytes)) {
        log.Log(kLogRed, "Uhoh: Could not write output file (%s).\n", Shown(ddsCommitted ? outputPath : ddsPath).c_str());
        if (b.dds && ddsCommitted) previews.insert(previews.begin(), WrittenFile{ddsPath, ddsBytes});
        built.files = std::move(previews);
        return built;
    }
    built.written = true;
    built.dxtType = b.dxt.type;
    built.files.push_back(WrittenFile{outputPath, bytes});
    if (b.dds) {
        built.files.push_back(WrittenFile{ddsPath, ddsBytes});
        built.ddsCopy = b.dds->Report();
    }
    built.files.insert(built.files.end(), previews.begin(), previews.end());
    log.Log(kLogGreen, "Done.\n");
    return built;
}
