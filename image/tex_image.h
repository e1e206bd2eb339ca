// TexImage: a handle on one image of the DevIL library (IL + ILU), with its alpha class and resize
// filter. Every operation binds its own image first, calls the library, then drains the library's
// error queue with CheckImageErrors, which hands each error text to the ImageErrorHook. The library
// is initialised when the first TexImage is created and shut down when the last is destroyed.
// Pixel stores from the Lock calls belong to the library: 8 bits per channel, R G B (A), top row
// first, no row padding; a pointer stays valid until the image is next changed. DevIL is
// process-wide and not thread-safe: only one thread ever uses TexImage.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

enum ALPHAFORMAT : int32_t {
    ALPHAFORMAT_NONE = 0,  // no alpha, or all 255, or all 0
    ALPHAFORMAT_1BIT = 1,  // both 0 and 255 occur, nothing else
    ALPHAFORMAT_8BIT = 2,  // some value 1..254 occurs
};

// Receives each image library error text (no line break). Null drops errors.
using ImageErrorHookFn = void (*)(const char* text);
void SetImageErrorHook(ImageErrorHookFn hook);
ImageErrorHookFn GetImageErrorHook();

// Drains every pending library error into the hook.
void CheckImageErrors();

// Receives each text the image layer prints for the user (a reader's complaint, a refused size).
// Null, the default: standard output, flushed.
using ImagePrintHookFn = void (*)(const char* text);
void SetImagePrintHook(ImagePrintHookFn hook);
void PrintImageText(const char* text);

// The library's error text for a file it could not open, through the hook, for files the caller
// writes on the library's behalf.
void ReportFileNotOpened();

class TexImage {
public:
    TexImage();   // Create
    ~TexImage();  // Destroy
    TexImage(const TexImage&) = delete;
    TexImage& operator=(const TexImage&) = delete;

    int32_t alphaFormat = ALPHAFORMAT_NONE;

    void Bind() const;
    bool Load(const char* path);  // false (after the library's text) if the file did not load
    int32_t Width() const;
    int32_t Height() const;
    void CopyFrom(const TexImage& source);
    // Null when the library could not make the store (out of memory): callers must check.
    uint8_t* LockRGBA();  // converts to 4 bytes per pixel unless it already has 4
    uint8_t* LockRGB();   // always converts to RGB
    uint8_t* StoreRGB();  // the store when it is R G B already (never converts); null otherwise
    bool RedBlueSwapped() const;  // the store holds B G R (A)
    // The store as it is, without converting it, when it holds 3 or 4 channels of 8 bits (R G B (A)
    // or B G R (A)): *channels receives 3 or 4. Null for any other store.
    const uint8_t* PeekPixels(int32_t* channels) const;
    void Unlock() {}
    // Enlargements go through the library's scaler; a reduction in either axis is filtered by
    // ResamplePixels with the same filter, since the library point-samples every reduction.
    void Resize(int32_t width, int32_t height);
    // What CopyFrom(source) and then Resize(width, height) with this image's own filter give; a
    // reduction filtered here reads the source's pixels where they are, without the copy.
    void ResizeFrom(const TexImage& source, int32_t width, int32_t height);
    // ResizeFrom(source, sizes[i]) for each of images with its own filter; the reductions filtered
    // here are made in one pass over the source (small levels, where reading it is most of the work).
    struct Size {
        int32_t width, height;
    };
    static void ResizeEachFrom(const TexImage& source, std::span<TexImage* const> images, std::span<const Size> sizes);
    void SetScaleAlgorithm(int32_t algorithm);  // SCALEALGORITHM number, -1 for the default
    void ApplyContrast(float factor);
    void ApplyGamma(float gamma);
    void ApplySharpen(float factor, int32_t passes);
    void ApplyNoise(float tolerance);  // seeded with 0: the same input gives the same noise
    // The picture as the library's TGA writer makes it, origin fields cleared (the writer leaves
    // them unset); empty, after the library's texts, when it failed.
    std::vector<uint8_t> SaveTga();

    uint32_t handle() const { return handle_; }
    int32_t scaleFilter() const { return scaleFilter_; }

private:
    uint32_t handle_ = 0;
    int32_t scaleFilter_ = 0;
};
