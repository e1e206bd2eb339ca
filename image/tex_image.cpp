// TexImage over DevIL: every operation binds its own image, calls the library, drains its errors.
#include "image/tex_image.h"

#include <IL/il.h>
#include <IL/ilu.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "image/error_queue.h"
#include "image/il_private.h"
#include "image/loaders.h"
#include "pixels/resample.h"

namespace {

// Set while a file decodes: some of the library's decoders (GIF with a short LZW stream) leave
// pixels unwritten, which would put whatever the heap held into a texture, so their stores start
// zeroed. Stores made later are written whole by whoever asked for them.
bool g_decoding = false;

// Live TexImage objects; the library lives exactly as long as this is above zero.
int g_liveImages = 0;

// Filters selected by SCALEALGORITHM numbers 0 to 8.
constexpr ILenum kScaleFilters[] = {
    ILU_NEAREST,     ILU_LINEAR,         ILU_BILINEAR,       ILU_SCALE_BOX,     ILU_SCALE_TRIANGLE,
    ILU_SCALE_BELL,  ILU_SCALE_BSPLINE,  ILU_SCALE_LANCZOS3, ILU_SCALE_MITCHELL,
};

// SCALEALGORITHM number of an ILU filter; -1 (Lanczos3) for any other value.
int32_t AlgorithmOfFilter(ILenum filter) {
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof kScaleFilters / sizeof kScaleFilters[0]); ++i) {
        if (kScaleFilters[i] == filter) return i;
    }
    return -1;
}

// Printed texts carry numbers; a short buffer holds any of them.
template <typename... Args>
void PrintFormatted(const char* format, Args... args) {
    char text[128];
    std::snprintf(text, sizeof text, format, args...);
    PrintImageText(text);
}

ILinfo CurrentInfo() {
    ILinfo info{};
    iluGetImageInfo(&info);
    return info;
}

bool HasLayout(const ILinfo& info, ILubyte bpp, ILenum format) {
    return info.Bpp == bpp && info.Format == format && info.Type == IL_UNSIGNED_BYTE;
}

// One flat store of 8-bit R G B (A) or B G R (A) pixels.
bool IsByteColour(const ILinfo& info) {
    const bool rgb = info.Bpp == 3 && (info.Format == IL_RGB || info.Format == IL_BGR);
    const bool rgba = info.Bpp == 4 && (info.Format == IL_RGBA || info.Format == IL_BGRA);
    return (rgb || rgba) && info.Type == IL_UNSIGNED_BYTE && info.Depth == 1 && info.Data &&
           info.SizeOfData >= uint64_t{info.Width} * info.Height * info.Bpp;
}

// Alpha class of a 4-byte-per-pixel store; stops at the first graded value.
int32_t ClassifyAlpha(const ILubyte* pixels, size_t count) {
    bool seen0 = false;
    bool seen255 = false;
    for (size_t i = 0; i < count; ++i) {
        const ILubyte a = pixels[i * 4 + 3];
        if (a == 0) {
            seen0 = true;
        } else if (a == 255) {
            seen255 = true;
        } else {
            return ALPHAFORMAT_8BIT;
        }
    }
    return seen0 && seen255 ? ALPHAFORMAT_1BIT : ALPHAFORMAT_NONE;
}

// Colour-map indices past the end of the map make the library's conversion read beyond it.
bool IndicesInPalette(const ILinfo& info) {
    if (info.Format != IL_COLOUR_INDEX) return true;
    const ILint colours = ilGetInteger(IL_PALETTE_NUM_COLS);
    if (!info.Palette || !info.Data || colours <= 0 || info.Bpp != 1) return false;
    if (colours >= 256) return true;
    for (ILuint i = 0; i < info.SizeOfData; ++i) {
        if (info.Data[i] >= colours) return false;
    }
    return true;
}

// Decodes path into the bound image, top row first; false (with the reason on its way to the
// hook) when the file did not give a whole picture.
bool LoadIntoCurrent(const char* path) {
    ilEnable(IL_ORIGIN_SET);
    ilSetInteger(IL_ORIGIN_MODE, IL_ORIGIN_UPPER_LEFT);
    TakeLoaderRefusal();
    g_decoding = true;
    bool loaded = ilLoadImage(path) == IL_TRUE;
    g_decoding = false;
    if (TakeLoaderRefusal()) loaded = false;  // its reason is on the error queue
    // Some decoders that run out of file still report success, with made-up pixels.
    if (CheckImageErrorsFor(IL_FILE_READ_ERROR)) loaded = false;
    if (!loaded) return false;

    const ILinfo info = CurrentInfo();
    // The library keeps sizes in 32 bits: an RGBA copy of a larger picture would overflow them.
    if (uint64_t{info.Width} * info.Height * info.Depth * 4 > UINT32_MAX) {
        ilSetError(IL_OUT_OF_MEMORY);
        CheckImageErrors();
        return false;
    }
    if (!IndicesInPalette(info)) {
        ilSetError(IL_ILLEGAL_FILE_VALUE);
        CheckImageErrors();
        return false;
    }
    if (info.Origin == IL_ORIGIN_LOWER_LEFT) {
        // Some of the library's own decoders (OS/2 bitmaps) ignore the fixed origin.
        iluFlipImage();
        CheckImageErrors();
    }
    return true;
}

// The library's iluScale point-samples every reduction whatever its filter, so a reduction in
// either axis of an 8-bit RGB(A) image is filtered here. True, with *shape the bound image's
// description, when the resize of the bound image to width x height is such a reduction; false
// leaves it to iluScale.
bool FilteredHere(int32_t width, int32_t height, ILinfo* shape) {
    const ILinfo info = CurrentInfo();
    const bool reduces = int64_t{width} < int64_t{info.Width} || int64_t{height} < int64_t{info.Height};
    if (!reduces || !IsByteColour(info)) return false;  // a whole store, or nothing to filter
    const uint64_t dstBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * info.Bpp;
    if (dstBytes > UINT32_MAX) return false;
    *shape = info;
    return true;
}

// The reduction of the image shape describes into dst (width x height, its bytes per pixel).
bool Reduce(const ILinfo& shape, int32_t width, int32_t height, ILenum filter, std::span<uint8_t> dst) {
    const uint64_t srcBytes = uint64_t{shape.Width} * shape.Height * shape.Bpp;
    const auto srcWidth = static_cast<int32_t>(shape.Width), srcHeight = static_cast<int32_t>(shape.Height);
    return ResamplePixels({shape.Data, srcBytes}, srcWidth, srcHeight, dst, width, height, shape.Bpp,
                          AlgorithmOfFilter(filter));
}

// Reduced pixels on their way into the library, in one buffer kept from level to level (only one
// thread uses TexImage).
std::vector<uint8_t>& ReducedBuffer() {
    static std::vector<uint8_t> buffer;
    return buffer;
}

// Makes the bound image width x height in the format and origin of shape, from pixels (null: the
// store is left for the caller to fill); its store, or null when the library could not make it.
uint8_t* StoreReduced(int32_t width, int32_t height, const uint8_t* pixels, const ILinfo& shape) {
    const bool made = ilTexImage(static_cast<ILuint>(width), static_cast<ILuint>(height), 1, shape.Bpp, shape.Format,
                                 IL_UNSIGNED_BYTE, const_cast<uint8_t*>(pixels)) == IL_TRUE;
    ilRegisterOrigin(shape.Origin);
    CheckImageErrors();
    return made ? ilGetData() : nullptr;
}

// The library's 3 x 3 filters (blur, Gaussian blur, sharpen, emboss) read a few bytes past the end
// of a 3-byte-per-pixel picture, so its last pixel came out of whatever the heap held there: two
// runs of the same image gave different textures. Every block the library takes gets a zeroed tail
// for those reads to land in. The blocks are plain aligned allocations, since parts of the library
// free some of them with free() directly.
constexpr size_t kTailBytes = 64;
constexpr size_t kAlignment = 32;

void* ILAPIENTRY AllocateWithTail(const ILsizei size) {
    const size_t used = static_cast<size_t>(size);
    const size_t total = (used + kTailBytes + kAlignment - 1) / kAlignment * kAlignment;
    void* block = std::aligned_alloc(kAlignment, total);
    const size_t from = g_decoding ? 0 : used;
    if (block) std::memset(static_cast<uint8_t*>(block) + from, 0, total - from);
    return block;
}

void ILAPIENTRY FreeWithTail(const void* CONST_RESTRICT block) { std::free(const_cast<void*>(block)); }

// The bound image's pixels when they are a whole store of bytesPerPixel 8-bit channels; null when
// a conversion ran out of memory and left something else.
uint8_t* StoreOf(ILint bytesPerPixel) {
    const ILinfo info = CurrentInfo();
    const uint64_t bytes = uint64_t{info.Width} * info.Height * info.Depth * static_cast<uint64_t>(bytesPerPixel);
    const bool whole = info.Data && info.Bpp == bytesPerPixel && info.SizeOfData >= bytes &&
                       (info.Type == IL_UNSIGNED_BYTE || info.Type == IL_BYTE);
    return whole ? info.Data : nullptr;
}

// Sets the process-wide filter for a resize of the bound image to width x height (too small a
// picture for the kernel takes bilinear) and returns it.
ILenum PrepareResize(int32_t width, int32_t height, int32_t scaleFilter) {
    const ILenum filter = (width < 4 || height < 4) ? ILU_BILINEAR : static_cast<ILenum>(scaleFilter);
    iluImageParameter(ILU_FILTER, filter);
    CheckImageErrors();
    return filter;
}

}  // namespace

TexImage::TexImage() {
    if (g_liveImages == 0) {
        ilSetMemory(AllocateWithTail, FreeWithTail);  // before the library allocates anything
        ilInit();
        CheckImageErrors();
        iluInit();
        CheckImageErrors();
        RegisterImageLoaders();
        CheckImageErrors();
    }
    ++g_liveImages;
    ILuint name = 0;
    ilGenImages(1, &name);
    handle_ = name;
    CheckImageErrors();
    SetScaleAlgorithm(-1);
}

TexImage::~TexImage() {
    ILuint name = handle_;
    ilDeleteImages(1, &name);
    CheckImageErrors();
    if (--g_liveImages == 0) {
        CheckImageErrors();
        ilShutDown();
    }
}

void TexImage::Bind() const {
    ilBindImage(handle_);
    CheckImageErrors();
}

bool TexImage::Load(const char* path) {
    Bind();
    if (!LoadIntoCurrent(path)) return false;
    ILinfo info = CurrentInfo();
    if (info.Bpp != 3 && !HasLayout(info, 4, IL_RGBA)) {
        ilConvertImage(IL_RGBA, IL_UNSIGNED_BYTE);
        CheckImageErrors();
        info = CurrentInfo();
        if (info.Bpp != 3 && !HasLayout(info, 4, IL_RGBA)) {
            ilConvertImage(IL_RGBA, IL_UNSIGNED_BYTE);
            CheckImageErrors();
            info = CurrentInfo();
            if (info.Bpp != 4 || info.Type != IL_UNSIGNED_BYTE) {
                // The alpha scan below needs 4 bytes per pixel: this picture cannot be used.
                PrintFormatted("UHOH! texture bpp isn't a 24 or 32-bit texture. Got %d", info.Bpp);
                return false;
            }
        }
    }
    if (info.Bpp == 3) {
        alphaFormat = ALPHAFORMAT_NONE;
        if (!HasLayout(info, 3, IL_RGB)) {
            ilConvertImage(IL_RGB, IL_UNSIGNED_BYTE);
            CheckImageErrors();
        }
        return true;
    }
    const size_t pixels = static_cast<size_t>(info.Width) * info.Height;
    const size_t stored = info.SizeOfData / 4;
    alphaFormat = ClassifyAlpha(ilGetData(), pixels < stored ? pixels : stored);
    return true;
}

int32_t TexImage::Width() const {
    Bind();
    return static_cast<int32_t>(CurrentInfo().Width);
}

int32_t TexImage::Height() const {
    Bind();
    return static_cast<int32_t>(CurrentInfo().Height);
}

void TexImage::CopyFrom(const TexImage& source) {
    Bind();
    ilCopyImage(source.handle_);
    alphaFormat = source.alphaFormat;
    scaleFilter_ = source.scaleFilter_;
    CheckImageErrors();
}

uint8_t* TexImage::LockRGBA() {
    Bind();
    const ILinfo info = CurrentInfo();
    // Four channels of more than one byte each are not the 4-byte store callers expect either.
    if (info.Bpp != 4 || (info.Type != IL_UNSIGNED_BYTE && info.Type != IL_BYTE)) {
        ilConvertImage(IL_RGBA, IL_UNSIGNED_BYTE);
        CheckImageErrors();
    }
    return StoreOf(4);
}

bool TexImage::RedBlueSwapped() const {
    Bind();
    const ILint format = ilGetInteger(IL_IMAGE_FORMAT);
    return format == IL_BGR || format == IL_BGRA;
}

uint8_t* TexImage::StoreRGB() {
    Bind();
    return HasLayout(CurrentInfo(), 3, IL_RGB) ? StoreOf(3) : nullptr;
}

const uint8_t* TexImage::PeekPixels(int32_t* channels) const {
    Bind();
    const ILinfo info = CurrentInfo();
    if (!IsByteColour(info)) return nullptr;
    *channels = info.Bpp;
    return info.Data;
}

uint8_t* TexImage::LockRGB() {
    Bind();
    ilConvertImage(IL_RGB, IL_UNSIGNED_BYTE);
    CheckImageErrors();
    return StoreOf(3);
}

void TexImage::Resize(int32_t width, int32_t height) {
    if (width < 1 || height < 1) {
        PrintFormatted("ERROR - called Resize with invalid size(%d, %d)\n", width, height);
        return;
    }
    Bind();
    const ILenum filter = PrepareResize(width, height, scaleFilter_);
    ILinfo shape;
    if (FilteredHere(width, height, &shape)) {
        // The image is its own source: the pixels are made beside it first.
        std::vector<uint8_t>& pixels = ReducedBuffer();
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * shape.Bpp);
        if (Reduce(shape, width, height, filter, pixels)) {
            StoreReduced(width, height, pixels.data(), shape);
            return;
        }
    }
    iluScale(static_cast<ILuint>(width), static_cast<ILuint>(height), 1);
    CheckImageErrors();
}

void TexImage::ResizeFrom(const TexImage& source, int32_t width, int32_t height) {
    const int32_t filter = scaleFilter_;
    if (width >= 1 && height >= 1) {
        source.Bind();
        const ILenum used = PrepareResize(width, height, filter);
        ILinfo shape;
        if (FilteredHere(width, height, &shape)) {
            // Filtered straight into this image's new store; the source's pixels stay where they are.
            Bind();
            uint8_t* store = StoreReduced(width, height, nullptr, shape);
            const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * shape.Bpp;
            if (store && Reduce(shape, width, height, used, {store, bytes})) {
                alphaFormat = source.alphaFormat;
                return;
            }
        }
    }
    CopyFrom(source);
    scaleFilter_ = filter;
    Resize(width, height);
}

void TexImage::ResizeEachFrom(const TexImage& source, std::span<TexImage* const> images, std::span<const Size> sizes) {
    std::vector<ResampleTarget> targets;
    std::vector<size_t> filtered;  // the image of each target
    ILinfo shape{};
    for (size_t i = 0; i < images.size(); ++i) {
        const auto [width, height] = sizes[i];
        if (width < 1 || height < 1) continue;
        source.Bind();
        const ILenum used = PrepareResize(width, height, images[i]->scaleFilter_);
        if (!FilteredHere(width, height, &shape)) continue;
        images[i]->Bind();
        uint8_t* store = StoreReduced(width, height, nullptr, shape);
        if (!store) continue;
        const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * shape.Bpp;
        targets.push_back({{store, bytes}, width, height, AlgorithmOfFilter(used)});
        filtered.push_back(i);
    }
    std::vector<bool> made(images.size(), false);
    if (!targets.empty() &&
        ResamplePixelsToSizes({shape.Data, uint64_t{shape.Width} * shape.Height * shape.Bpp},
                              static_cast<int32_t>(shape.Width), static_cast<int32_t>(shape.Height), targets, shape.Bpp)) {
        for (size_t i : filtered) {
            images[i]->alphaFormat = source.alphaFormat;
            made[i] = true;
        }
    }
    for (size_t i = 0; i < images.size(); ++i) {
        if (!made[i]) images[i]->ResizeFrom(source, sizes[i].width, sizes[i].height);
    }
}

void TexImage::SetScaleAlgorithm(int32_t algorithm) {
    Bind();
    constexpr int32_t kCount = static_cast<int32_t>(sizeof kScaleFilters / sizeof kScaleFilters[0]);
    if (algorithm >= 0 && algorithm < kCount) {
        scaleFilter_ = static_cast<int32_t>(kScaleFilters[algorithm]);
    } else {
        if (algorithm != -1) PrintImageText("WARNING - unhandled case type specified");
        scaleFilter_ = ILU_SCALE_LANCZOS3;
    }
    iluImageParameter(ILU_FILTER, static_cast<ILenum>(scaleFilter_));
    CheckImageErrors();
}

void TexImage::ApplyContrast(float factor) {
    Bind();
    iluContrast(factor);
    CheckImageErrors();
}

void TexImage::ApplyGamma(float gamma) {
    Bind();
    iluGammaCorrect(gamma);
    CheckImageErrors();
}

void TexImage::ApplySharpen(float factor, int32_t passes) {
    Bind();
    iluSharpen(factor, static_cast<ILuint>(passes));
    CheckImageErrors();
}

void TexImage::ApplyNoise(float tolerance) {
    Bind();
    std::srand(0);
    iluNoisify(tolerance);
    CheckImageErrors();
}

std::vector<uint8_t> TexImage::SaveTga() {
    Bind();
    std::vector<uint8_t> tga(ilSaveL(IL_TGA, nullptr, 0));
    const bool made = !tga.empty() && ilSaveL(IL_TGA, tga.data(), static_cast<ILuint>(tga.size())) > 0;
    CheckImageErrors();
    if (!made) return {};
    // Unset origin fields would make two runs write different pictures.
    if (tga.size() >= 18 && (tga[2] == 2 || tga[2] == 10)) std::fill(tga.begin() + 8, tga.begin() + 12, 0);
    return tga;
}

void ReportFileNotOpened() {
    ilSetError(IL_COULD_NOT_OPEN_FILE);
    CheckImageErrors();
}
