/*
 * Prints what a texture file holds and, on request, checks it against its source image and writes
 * its levels as PNG files. Inspect passes each path to InspectFile, where ReadTexture loads the
 * bytes and parses them, as DDS or as the other texture format, into one Texture. ParseDds fits a
 * DDS file into the same header, so the later steps share one layout and look at dxgi only where
 * the block format matters. Compare and WriteLevels both get their pixels through Decode. A
 * failure in one of these steps makes the final result 1.
 */
#include "report/inspect.h"

#include <cmath>
#include <cstring>
#include <span>

#include "texfile/dds_file.h"
#include "texfile/png_file.h"
#include "texfile/texture_file.h"
#include "pipeline/load_and_build.h"
#include "encoder/decode_bc.h"
#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"
#include "image/tex_image.h"
#include "pixels/pixel_measures.h"
#include "platform/bounded_read.h"
#include "platform/platform.h"

namespace {

struct Texture {
    TextureFileContents contents;  // a DDS file's header has dxtType 1, 3 or 5 for BC1 to BC3 alike
    bool dds = false;
    DxgiFormat dxgi = DxgiFormat::kNone;  // a DDS file's DX10 format
};

// The DXT number with the same block layout, or 0 for the formats that have none. The default
// covers BC1, so a newly added format would be taken for DXT1 until it gets a case here and in
// Decode.
int32_t DxtTypeOf(DxgiFormat format) {
    switch (format) {
        case DxgiFormat::kBc2:
        case DxgiFormat::kBc2Srgb: return 3;
        case DxgiFormat::kBc3:
        case DxgiFormat::kBc3Srgb: return 5;
        case DxgiFormat::kBc4:
        case DxgiFormat::kBc5:
        case DxgiFormat::kBc7:
        case DxgiFormat::kBc7Srgb: return 0;
        default: return 1;
    }
}

bool ParseDds(const uint8_t* data, size_t size, Texture* texture, std::string* error) {
    DdsContents dds;
    if (!ParseDdsFile(data, size, &dds, error)) return false;
    TextureFileHeader& header = texture->contents.header;
    texture->dxgi = dds.dds.dxgiFormat;
    // The DX10 format, when there is one, decides over the type the parser gives.
    header.dxtType = texture->dxgi == DxgiFormat::kNone ? dds.dds.dxtType : DxtTypeOf(texture->dxgi);
    header.averageColour[3] = 0;
    header.levelCount = dds.dds.levelCount;
    header.baseWidth = dds.dds.width;
    header.baseHeight = dds.dds.height;
    texture->contents.levels = std::move(dds.levels);
    return true;
}

// The largest texture a run writes: level 0 below 2^31 bytes of RGBA, so below 2^29 texels at one
// byte each (DXT3 and 5), and the smaller levels a third more. A larger file is no texture.
constexpr uint64_t kLargestTexture = (uint64_t{1} << 29) / 3 * 4 + 4096;

// Never blocks on a FIFO or a device, and reads no more than a texture can hold.
bool ReadTexture(const std::string& path, Texture* texture, std::string* error) {
    std::string bytes;
    const platform::BoundedRead read = platform::ReadRegularFile(path, kLargestTexture, &bytes);
    if (read != platform::BoundedRead::Ok) {
        *error = (read == platform::BoundedRead::Missing ? "cannot open " : "cannot read ") + path + ": " +
                 platform::BoundedReadProblem(read, kLargestTexture);
        return false;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    // The size is tested first because memcmp would read past a shorter file. Data without this
    // mark, however short, goes to ParseTextureFile and is judged there.
    texture->dds = bytes.size() >= 4 && std::memcmp(data, "DDS ", 4) == 0;
    return texture->dds ? ParseDds(data, bytes.size(), texture, error)
                        : ParseTextureFile(data, bytes.size(), &texture->contents, error);
}

// Anything but 1 and 3 becomes DXT5, also the 0 that DxtTypeOf gives for BC4, BC5 and BC7; Decode
// handles those before it comes to this.
int32_t FormatCode(int32_t dxtType) { return dxtType == 1 ? kFormatDxt1 : dxtType == 3 ? kFormatDxt3 : kFormatDxt5; }

// Halves once per level, rounding down and stopping at 1: for a 300 x 20 base, level 5 is 9 x 1.
int32_t LevelSide(int32_t base, int level) { return std::max(1, base >> level); }

bool Decode(const Texture& texture, int level, std::vector<uint8_t>* rgba) {
    const TextureFileContents& t = texture.contents;
    const auto& blocks = t.levels[static_cast<size_t>(level)];
    const int32_t w = LevelSide(t.header.baseWidth, level), h = LevelSide(t.header.baseHeight, level);
    switch (texture.dxgi) {
        case DxgiFormat::kBc4: return bc::DecodeBcLevel(blocks, w, h, bc::BcFormat::kBc4, rgba);
        case DxgiFormat::kBc5: return bc::DecodeBcLevel(blocks, w, h, bc::BcFormat::kBc5, rgba);
        case DxgiFormat::kBc7:
        case DxgiFormat::kBc7Srgb: return bc::DecodeBcLevel(blocks, w, h, bc::BcFormat::kBc7, rgba);
        default: return DecodeDxtLevel(blocks.data(), blocks.size(), w, h, FormatCode(t.header.dxtType), rgba);
    }
}

// "DXT1", or a DDS file's "DX10 BC7_UNORM_SRGB (sRGB)".
std::string FormatText(const Texture& texture) {
    if (texture.dxgi == DxgiFormat::kNone) return "DXT" + std::to_string(texture.contents.header.dxtType);
    return std::string("DX10 ") + DxgiFormatName(texture.dxgi) + (IsSrgb(texture.dxgi) ? " (sRGB)" : "");
}

// Level 0 against the source; false, with the line said, when they cannot be compared.
bool Compare(const std::string& path, const Texture& texture, const std::string& sourcePath, FILE* out) {
    const TextureFileContents& t = texture.contents;
    TexImage source;
    if (!LoadSourceImage(sourcePath, source)) {
        std::fprintf(out, "%s: cannot load source %s\n", path.c_str(), sourcePath.c_str());
        return false;
    }
    const int32_t w = source.Width(), h = source.Height();
    // Pixels are compared one to one, with no scaling, so both sides must match.
    if (w != t.header.baseWidth || h != t.header.baseHeight) {
        std::fprintf(out, "%s: source %s is %d x %d, level 0 is %d x %d\n", path.c_str(), sourcePath.c_str(), w, h,
                     t.header.baseWidth, t.header.baseHeight);
        return false;
    }
    std::vector<uint8_t> pixels(source.LockRGBA(), source.LockRGBA() + static_cast<size_t>(w) * h * 4);
    // The decoded level is in RGBA order, so a source with red and blue swapped is turned round
    // first; otherwise the swap would count as error.
    if (source.RedBlueSwapped()) SwapRedBlue(pixels, 4);
    std::vector<uint8_t> decoded;
    if (!Decode(texture, 0, &decoded)) return false;
    const PixelError error = ComparePixels(pixels, decoded);
    // PSNR divides by the mean squared error, so identical pixels give infinity, which has its own
    // wording.
    if (std::isfinite(error.psnr)) {
        std::fprintf(out, "  level 0 against the source file %s: PSNR %.2f dB, max error %u\n", sourcePath.c_str(), error.psnr,
                     error.maxError);
    } else {
        std::fprintf(out, "  level 0 against the source file %s: identical\n", sourcePath.c_str());
    }
    return true;
}

bool WriteLevels(const std::string& path, const Texture& texture, const std::string& folder, FILE* out) {
    const TextureFileContents& t = texture.contents;
    if (!platform::CreateFolderWithParents(folder)) {
        std::fprintf(out, "%s: cannot create %s\n", path.c_str(), folder.c_str());
        return false;
    }
    // With no slash find_last_of gives npos, and adding 1 wraps to 0, which keeps the whole path.
    // Level 2 of "maps/wall.dds" becomes "wall.dds.level2.png".
    const std::string name = path.substr(path.find_last_of('/') + 1);
    for (int level = 0; level < t.header.levelCount; ++level) {
        std::vector<uint8_t> rgba;
        const std::string png = folder + "/" + name + ".level" + std::to_string(level) + ".png";
        // The first level that fails ends the export; PNG files already written stay in the
        // folder.
        if (!Decode(texture, level, &rgba) || !WritePngFile(png, rgba, LevelSide(t.header.baseWidth, level),
                                                      LevelSide(t.header.baseHeight, level), 4, PngDeflate::Fast)) {
            std::fprintf(out, "%s: cannot write %s\n", path.c_str(), png.c_str());
            return false;
        }
        std::fprintf(out, "  wrote %s\n", png.c_str());
    }
    return true;
}

bool InspectFile(const std::string& path, const InspectRequest& request, FILE* out) {
    Texture texture;
    std::string error;
    if (!ReadTexture(path, &texture, &error)) {
        std::fprintf(out, "%s: not a texture: %s\n", path.c_str(), error.c_str());
        return false;
    }
    const TextureFileContents& t = texture.contents;
    const uint8_t* mean = t.header.averageColour;
    std::fprintf(out, "%s: %s %s, %d x %d, %d levels, ", path.c_str(), texture.dds ? "DDS" : "texture",
                 FormatText(texture).c_str(), t.header.baseWidth, t.header.baseHeight, t.header.levelCount);
    // ParseDds has no mean colour to fill in, so the header's bytes mean nothing for a DDS file.
    if (texture.dds) {
        std::fputs("no mean colour\n", out);
    } else {
        std::fprintf(out, "mean colour %u %u %u %u\n", mean[0], mean[1], mean[2], mean[3]);
    }
    for (int level = 0; level < t.header.levelCount; ++level) {
        std::fprintf(out, "  level %d: %d x %d, %zu bytes\n", level, LevelSide(t.header.baseWidth, level),
                     LevelSide(t.header.baseHeight, level), t.levels[static_cast<size_t>(level)].size());
    }
    bool good = true;
    // The call stands left of good so that it runs whatever came before; WriteLevels below
    // likewise still exports after a failed comparison.
    if (!request.source.empty()) good = Compare(path, texture, request.source, out) && good;
    if (!request.pngFolder.empty()) good = WriteLevels(path, texture, request.pngFolder, out) && good;
    return good;
}

}  // namespace

int Inspect(const InspectRequest& request, FILE* out) {
    bool good = true;
    // Same order here: one bad file does not keep the rest from being inspected. An empty list
    // gives 0.
    for (const std::string& path : request.files) good = InspectFile(path, request, out) && good;
    std::fflush(out);
    return good ? 0 : 1;
}
