#include "texfile/png_file.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <vector>

#include "texfile/staged_file.h"

namespace {

// Straight into the staged file: a picture's bytes are copied once less than through a buffer of
// the whole file first (large pieces go past the stream's buffer).
void WriteToFile(png_structp png, png_bytep data, size_t length) {
    static_cast<StagedFile*>(png_get_io_ptr(png))->Write(data, length);
}

void NoFlush(png_structp) {}

constexpr size_t kMostBuffer = size_t{1} << 22;

// libpng reports failure by longjmp: no object with a destructor lives between the setjmp and the
// calls that may jump, so nothing is skipped on the way out.
bool Encode(const uint8_t* pixels, int32_t width, int32_t height, int channels, const uint8_t* clearRgb,
            PngDeflate deflate, StagedFile* out, const uint8_t** rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, WriteToFile, NoFlush);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, deflate == PngDeflate::FastFiltered ? PNG_FILTER_UP : PNG_FILTER_NONE);
    // One IDAT chunk for a report picture, not one per 8 KB.
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
    const size_t raw = rowBytes * static_cast<size_t>(height) + static_cast<size_t>(height);
    png_set_compression_buffer_size(png, raw < kMostBuffer ? raw + 1024 : kMostBuffer);
    if (deflate == PngDeflate::Stored) {
        png_set_compression_level(png, Z_NO_COMPRESSION);
    } else {
        png_set_compression_level(png, Z_BEST_SPEED);
        png_set_compression_strategy(png, Z_RLE);
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (channels == 3 && clearRgb) {
        png_color_16 clear{};
        clear.red = clearRgb[0];
        clear.green = clearRgb[1];
        clear.blue = clearRgb[2];
        png_set_tRNS(png, info, nullptr, 0, &clear);
    }
    for (int32_t y = 0; y < height; ++y) rows[y] = pixels + static_cast<size_t>(y) * rowBytes;
    png_set_rows(png, info, const_cast<png_bytepp>(rows));
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePngFile(const std::string& path, std::span<const uint8_t> pixels, int32_t width, int32_t height,
                  int channels, PngDeflate deflate, uint64_t* bytes, const uint8_t* clearRgb) {
    if (width < 1 || height < 1 || (channels != 3 && channels != 4) ||
        pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels)) {
        return false;
    }
    thread_local std::vector<const uint8_t*> rows;
    rows.resize(static_cast<size_t>(height));
    // An uncommitted file is removed: nothing is left of a picture libpng could not encode.
    StagedFile file;
    std::string folder;
    if (file.Open(path, &folder) != StagedFile::OpenResult::Ok) return false;
    if (!Encode(pixels.data(), width, height, channels, clearRgb, deflate, &file, rows.data())) return false;
    return file.Commit(bytes);
}
