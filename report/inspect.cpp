#include "report/inspect.h"

#include <cmath>
#include <cstring>
#include <span>

#include "texfile/dds_file.h"
#include "texfile/png_file.h"
#include "texfile/texture_file.h"
#include "pipeline/load_and_build.h"
#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"
#include "image/tex_image.h"
#include "pixels/pixel_measures.h"
#include "platform/bounded_read.h"
#include "platform/platform.h"

namespace {

struct Texture {
    TextureFileContents contents;
    bool dds = false;
};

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
    texture->dds = bytes.size() >= 4 && std::memcmp(data, "DDS ", 4) == 0;
    return texture->dds ? ParseDdsFile(data, bytes.size(), &texture->contents, error)
                        : ParseTextureFile(data, bytes.size(), &texture->contents, error);
}

int32_t FormatCode(int32_t dxtType) { return dxtType == 1 ? kFormatDxt1 : dxtType == 3 ? kFormatDxt3 : kFormatDxt5; }

int32_t LevelSide(int32_t base, int level) { return std::max(1, base >> level); }

bool Decode(const TextureFileContents& t, int level, std::vector<uint8_t>* rgba) {
    const auto& blocks = t.levels[static_cast<size_t>(level)];
    return DecodeDxtLevel(blocks.data(), blocks.size(), LevelSide(t.header.baseWidth, level),
                          LevelSide(t.header.baseHeight, level), FormatCode(t.header.dxtType), rgba);
}

// Level 0 against the source; false, with the line said, when they cannot be compared.
bool Compare(const std::string& path, const TextureFileContents& t, const std::string& sourcePath, FILE* out) {
    TexImage source;
    if (!LoadSourceImage(sourcePath, source)) {
        std::fprintf(out, "%s: cannot load source %s\n", path.c_str(), sourcePath.c_str());
        return false;
    }
    const int32_t w = source.Width(), h = source.Height();
    if (w != t.header.baseWidth || h != t.header.baseHeight) {
        std::fprintf(out, "%s: source %s is %d x %d, level 0 is %d x %d\n", path.c_str(), sourcePath.c_str(), w, h,
                     t.header.baseWidth, t.header.baseHeight);
        return false;
    }
    std::vector<uint8_t> pixels(source.LockRGBA(), source.LockRGBA() + static_cast<size_t>(w) * h * 4);
    if (source.RedBlueSwapped()) SwapRedBlue(pixels, 4);
    std::vector<uint8_t> decoded;
    if (!Decode(t, 0, &decoded)) return false;
    const PixelError error = ComparePixels(pixels, decoded);
    if (std::isfinite(error.psnr)) {
        std::fprintf(out, "  level 0 against the source file %s: PSNR %.2f dB, max error %u\n", sourcePath.c_str(), error.psnr,
                     error.maxError);
    } else {
        std::fprintf(out, "  level 0 against the source file %s: identical\n", sourcePath.c_str());
    }
    return true;
}

bool WriteLevels(const std::string& path, const TextureFileContents& t, const std::string& folder, FILE* out) {
    if (!platform::CreateFolderWithParents(folder)) {
        std::fprintf(out, "%s: cannot create %s\n", path.c_str(), folder.c_str());
        return false;
    }
    const std::string name = path.substr(path.find_last_of('/') + 1);
    for (int level = 0; level < t.header.levelCount; ++level) {
        std::vector<uint8_t> rgba;
        const std::string png = folder + "/" + name + ".level" + std::to_string(level) + ".png";
        if (!Decode(t, level, &rgba) || !WritePngFile(png, rgba, LevelSide(t.header.baseWidth, level),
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
    std::fprintf(out, "%s: %s DXT%d, %d x %d, %d levels, ", path.c_str(), texture.dds ? "DDS" : "texture",
                 t.header.dxtType, t.header.baseWidth, t.header.baseHeight, t.header.levelCount);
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
    if (!request.source.empty()) good = Compare(path, t, request.source, out) && good;
    if (!request.pngFolder.empty()) good = WriteLevels(path, t, request.pngFolder, out) && good;
    return good;
}

}  // namespace

int Inspect(const InspectRequest& request, FILE* out) {
    bool good = true;
    for (const std::string& path : request.files) good = InspectFile(path, request, out) && good;
    std::fflush(out);
    return good ? 0 : 1;
}
