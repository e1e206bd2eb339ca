/*
 * Produces the DDS file that accompanies a texture, either by passing on the texture's own
 * compressed blocks or by encoding each level again in another block format. The options and the
 * texture's DXT type fix the DXGI format once, at construction; after that the calls run Open,
 * WriteHeader, WriteLevel from the largest level down, then Commit. A level that cannot be
 * produced sets a failure flag, which stops further writes and makes Commit refuse. When measuring
 * is on, the first level is decoded again and compared with its source pixels for the report.
 */
#include "pipeline/dds_copy.h"

#include <algorithm>

#include "encoder/decode_bc.h"
#include "encoder/dxt_decode.h"
#include "encoder/encode_bc.h"
#include "encoder/encode_dxt.h"
#include "pipeline/report_buffers.h"
#include "pixels/pixel_measures.h"
#include "rules/texture_options.h"

namespace {

DxgiFormat DxtDxgi(int32_t dxtType, bool srgb) {
    switch (dxtType) {
        case 3: return srgb ? DxgiFormat::kBc2Srgb : DxgiFormat::kBc2;
        case 5: return srgb ? DxgiFormat::kBc3Srgb : DxgiFormat::kBc3;
        default: return srgb ? DxgiFormat::kBc1Srgb : DxgiFormat::kBc1;
    }
}

// The DXT type a BC1 to BC3 copy is encoded as; 0 for the others.
int32_t ForcedDxtType(DdsCopyFormat format) {
    switch (format) {
        case DdsCopyFormat::kBc1: return 1;
        case DdsCopyFormat::kBc2: return 3;
        case DdsCopyFormat::kBc3: return 5;
        default: return 0;
    }
}

// Anything but 1 and 3 becomes DXT5 here, whereas DxtDxgi falls back to BC1, so the two agree only
// for types 1, 3 and 5.
int32_t DxtFormatCode(int32_t dxtType) { return dxtType == 1 ? kFormatDxt1 : dxtType == 3 ? kFormatDxt3 : kFormatDxt5; }

// Callback for EncodeDxt; user must be the block vector that Encode passes. The bytes replace what
// the vector held, and calls without a level leave it alone.
int AppendBlocks(const void* data, size_t byteCount, const LevelInfo* level, void* user) {
    if (level) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        static_cast<std::vector<uint8_t>*>(user)->assign(bytes, bytes + byteCount);
    }
    return 0;
}

// The channels of the format's blocks a comparison reads: R for BC4, R and G for BC5; BC1 counts
// the alpha it drops, as the texture's DXT1 measure does, so the same blocks measure the same.
int StoredChannels(DdsCopyFormat format) {
    return format == DdsCopyFormat::kBc4 ? 1 : format == DdsCopyFormat::kBc5 ? 2 : 4;
}

}  // namespace

// kNone comes back for a plain copy in the texture's own format, which the header then describes
// by DXT type alone. Asking for sRGB gives even such a copy a DXGI format: type 5 yields kBc3Srgb.
// BC4 and BC5 ignore the flag, as DXGI has no sRGB variant of them.
DxgiFormat DdsCopyDxgiFormat(const TextureOptions& options, int32_t textureDxtType) {
    const bool srgb = options.DdsSrgb;
    switch (options.DdsFormat) {
        case DdsCopyFormat::kSame: return srgb ? DxtDxgi(textureDxtType, true) : DxgiFormat::kNone;
        case DdsCopyFormat::kBc1:
        case DdsCopyFormat::kBc2:
        case DdsCopyFormat::kBc3: return DxtDxgi(ForcedDxtType(options.DdsFormat), srgb);
        case DdsCopyFormat::kBc4: return DxgiFormat::kBc4;
        case DdsCopyFormat::kBc5: return DxgiFormat::kBc5;
        case DdsCopyFormat::kBc7: return srgb ? DxgiFormat::kBc7Srgb : DxgiFormat::kBc7;
    }
    return DxgiFormat::kNone;
}

DdsCopy::DdsCopy(const TextureOptions& options, int32_t textureDxtType, bool oneBitAlpha, bool measure)
    : options_(options),
      textureDxtType_(textureDxtType),
      oneBitAlpha_(oneBitAlpha),
      measure_(measure),
      format_(DdsCopyDxgiFormat(options, textureDxtType)) {
    if (format_ != DxgiFormat::kNone) report_.format = DxgiFormatName(format_);
}

// Clears the level count and the failure flag, so a new file starts with its own first level and
// no earlier failure.
DdsFileWriter::OpenResult DdsCopy::Open(const std::string& path, std::string* folder) {
    levelsWritten_ = 0;
    failed_ = false;
    return writer_.Open(path, folder);
}

void DdsCopy::WriteHeader(int32_t width, int32_t height, int32_t levelCount) {
    writer_.WriteHeader(DdsDescription{textureDxtType_, width, height, levelCount, format_});
}

// A copy in the texture's format needs pixels only to be measured, and only when it has a DXGI
// format: with kSame, measuring on and no sRGB the answer is still false.
bool DdsCopy::NeedsPixels() const {
    return options_.DdsFormat != DdsCopyFormat::kSame || (measure_ && format_ != DxgiFormat::kNone);
}

void DdsCopy::WriteLevel(std::span<const uint8_t> textureBlocks, std::span<const uint8_t> pixels, int channels,
                         bool bgr, int32_t width, int32_t height) {
    // Counted before any early return, so a first level that fails is not replaced by a smaller
    // one as the measured level.
    const bool first = levelsWritten_++ == 0;
    if (!NeedsPixels()) {
        writer_.WriteLevel(textureBlocks.data(), textureBlocks.size());
        return;
    }
    // Every format of its own is encoded from R G B A in that order; pixels in it are not copied.
    thread_local std::vector<uint8_t> converted, blocks;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // The pixels must be tightly packed: 256 x 256 with 3 channels needs 196608 bytes. More is cut
    // off below, less fails the whole copy.
    if (pixels.size() < count * static_cast<size_t>(channels)) {
        failed_ = true;
        return;
    }
    std::span<const uint8_t> rgba = pixels.first(count * static_cast<size_t>(channels));
    // Expects 3 or 4 channels, since the third byte of each pixel is read regardless. Without an
    // alpha channel the pixel becomes opaque (255).
    if (channels != 4 || bgr) {
        converted.resize(count * 4);
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* from = pixels.data() + i * static_cast<size_t>(channels);
            uint8_t* to = converted.data() + i * 4;
            to[0] = from[bgr ? 2 : 0];
            to[1] = from[1];
            to[2] = from[bgr ? 0 : 2];
            to[3] = channels == 4 ? from[3] : 255;
        }
        rgba = converted;
    }
    // The blocks stay the texture's own even for sRGB; the pixels serve only the comparison in
    // Measure.
    if (options_.DdsFormat == DdsCopyFormat::kSame) {
        blocks.assign(textureBlocks.begin(), textureBlocks.end());
    } else if (!Encode(rgba, width, height, &blocks)) {
        failed_ = true;
    }
    if (!failed_) {
        writer_.WriteLevel(blocks.data(), blocks.size());
        if (first && measure_) Measure(rgba, blocks, width, height);
    }
    // Released only now because rgba may be a view into converted, which Encode and Measure read.
    ReleaseIfLarge(converted);
    ReleaseIfLarge(blocks);
}

bool DdsCopy::Encode(std::span<const uint8_t> rgba, int32_t width, int32_t height, std::vector<uint8_t>* blocks) const {
    const int32_t pitch = width * 4;
    if (const int32_t dxtType = ForcedDxtType(options_.DdsFormat); dxtType != 0) {
        // As the texture's encoder would be set for that type; DXT1 keeps only R, G and B, as the
        // texture's DXT1 does.
        EncoderSettings settings;
        settings.quality = options_.HighQuality ? kQualityHigh : kQualityLower;
        settings.format = DxtFormatCode(dxtType);
        settings.oneBitAlpha = oneBitAlpha_;
        if (dxtType == 1) settings.fourColourOnly = !options_.Allow3ColorModeDXT1;
        blocks->clear();
        int result = 0;
        // Alpha is stripped before encoding: a 4 x 4 level shrinks from 64 to 48 bytes, with a
        // pitch of 12 instead of 16.
        if (dxtType == 1) {
            thread_local std::vector<uint8_t> rgb;
            rgb.resize(rgba.size() / 4 * 3);
            for (size_t i = 0, n = rgba.size() / 4; i < n; ++i) std::copy_n(rgba.data() + i * 4, 3, rgb.data() + i * 3);
            result = EncodeDxt(rgb.data(), width, height, width * 3, kLayoutRGB, settings, AppendBlocks, blocks);
            ReleaseIfLarge(rgb);
        } else {
            result = EncodeDxt(rgba.data(), width, height, pitch, kLayoutRGBA, settings, AppendBlocks, blocks);
        }
        // As blocks was cleared first, the size test also catches an encoder that reports success
        // without delivering the level.
        return result == 0 && blocks->size() == DxtLevelBytes(width, height, settings.format);
    }
    const bc::BcFormat format = options_.DdsFormat == DdsCopyFormat::kBc4   ? bc::BcFormat::kBc4
                                : options_.DdsFormat == DdsCopyFormat::kBc5 ? bc::BcFormat::kBc5
                                                                             : bc::BcFormat::kBc7;
    blocks->resize(bc::BcLevelBytes(width, height, format));
    return bc::EncodeBc(rgba, width, height, pitch, format,
                        options_.HighQuality ? bc::BcQuality::kHigh : bc::BcQuality::kLow, *blocks);
}

// A failed decode leaves the report's figures as they were and does not fail the copy, whose level
// is already written.
void DdsCopy::Measure(std::span<const uint8_t> rgba, std::span<const uint8_t> blocks, int32_t width, int32_t height) {
    std::vector<uint8_t> decoded;
    bool ok = false;
    switch (options_.DdsFormat) {
        case DdsCopyFormat::kBc4: ok = bc::DecodeBcLevel(blocks, width, height, bc::BcFormat::kBc4, &decoded); break;
        case DdsCopyFormat::kBc5: ok = bc::DecodeBcLevel(blocks, width, height, bc::BcFormat::kBc5, &decoded); break;
        case DdsCopyFormat::kBc7: ok = bc::DecodeBcLevel(blocks, width, height, bc::BcFormat::kBc7, &decoded); break;
        default: {
            const int32_t dxtType = options_.DdsFormat == DdsCopyFormat::kSame ? textureDxtType_ : ForcedDxtType(options_.DdsFormat);
            ok = DecodeDxtLevel(blocks.data(), blocks.size(), width, height, DxtFormatCode(dxtType), &decoded);
        }
    }
    if (!ok) return;
    const int stored = StoredChannels(options_.DdsFormat);
    std::vector<uint8_t> a, b;
    a.reserve(decoded.size() / 4 * static_cast<size_t>(stored));
    b.reserve(a.capacity());
    // The decoded image has four bytes per pixel, like rgba, so one index serves both. For BC5 a 4
    // x 4 level puts 32 bytes in each list, leaving out the channels the format does not store,
    // which would otherwise count as error.
    for (size_t i = 0; i < decoded.size(); i += 4) {
        for (int c = 0; c < stored; ++c) {
            a.push_back(rgba[i + static_cast<size_t>(c)]);
            b.push_back(decoded[i + static_cast<size_t>(c)]);
        }
    }
    const PixelError error = ComparePixels(a, b);
    report_.psnr = error.psnr;
    report_.maxError = error.maxError;
}

// After a failed level *bytes is left untouched.
bool DdsCopy::Commit(uint64_t* bytes) {
    // An unwritten level leaves the writer short, which fails its Commit and removes the file.
    if (failed_) return false;
    return writer_.Commit(bytes);
}
