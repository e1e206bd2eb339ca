#include "image/picture_size.h"

#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/descriptors.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_PIC
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// The library's own code, which an optimised build finds fault with (its PNG state's depth).
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

// unique_ptr skips its deleter for null, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Folds only ASCII capitals of the path, so ext must be given in lower case: "A.TIF" matches
// ".tif".
bool EndsWith(const std::string& path, const char* ext) {
    const size_t n = std::strlen(ext);
    if (path.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = path[path.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ext[i]) return false;
    }
    return true;
}

uint32_t LittleEndian32(const unsigned char* p) {
    // The top byte is widened to unsigned before its shift, as a value of 128 or more would not
    // fit a signed int. Bytes 00 01 00 00 give 256.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint32_t BigEndian32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

bool StbSize(std::FILE* file, uint32_t* width, uint32_t* height) {
    stbi_io_callbacks callbacks{};
    callbacks.read = [](void* user, char* data, int size) {
        return static_cast<int>(std::fread(data, 1, static_cast<size_t>(size), static_cast<std::FILE*>(user)));
    };
    // stb_image may pass a negative n to step back, which a seek from the current position also
    // handles.
    callbacks.skip = [](void* user, int n) { std::fseek(static_cast<std::FILE*>(user), n, SEEK_CUR); };
    callbacks.eof = [](void* user) { return std::feof(static_cast<std::FILE*>(user)); };
    int w = 0, h = 0, channels = 0;
    if (stbi_info_from_callbacks(&callbacks, file, &w, &h, &channels) == 0 || w <= 0 || h <= 0) return false;
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
}

// "DDS ", then the header's height and width.
bool DdsSize(std::FILE* file, uint32_t* width, uint32_t* height) {
    // Magic, header size, flags, height and width, four bytes each: height sits at 12 and width at
    // 16.
    unsigned char header[20];
    if (std::fread(header, 1, sizeof header, file) != sizeof header || std::memcmp(header, "DDS ", 4) != 0) return false;
    *height = LittleEndian32(header + 12);
    *width = LittleEndian32(header + 16);
    return *width > 0 && *height > 0;
}

// A JP2 file's image header box ("ihdr": height, width), or a bare codestream's SIZ segment.
bool Jpeg2000Size(std::FILE* file, uint32_t* width, uint32_t* height) {
    unsigned char head[4096];
    const size_t got = std::fread(head, 1, sizeof head, file);
    // SOC, SIZ, its length and capabilities, then the grid's size and the picture's offset on it.
    if (got >= 24 && head[0] == 0xFF && head[1] == 0x4F && head[2] == 0xFF && head[3] == 0x51) {
        const uint32_t xs = BigEndian32(head + 8), ys = BigEndian32(head + 12);
        const uint32_t x0 = BigEndian32(head + 16), y0 = BigEndian32(head + 20);
        // Checked before the unsigned subtraction, which would otherwise wrap to a huge size. A
        // grid 1000 wide with offset 200 gives 800.
        if (xs <= x0 || ys <= y0) return false;
        *width = xs - x0;
        *height = ys - y0;
        return true;
    }
    // Scans for the tag instead of walking the boxes, within the first 4096 bytes; the bound
    // leaves room for the tag and both sizes.
    for (size_t at = 0; at + 12 <= got; ++at) {
        if (std::memcmp(head + at, "ihdr", 4) == 0) {
            *height = BigEndian32(head + at + 4);
            *width = BigEndian32(head + at + 8);
            return *width > 0 && *height > 0;
        }
    }
    return false;
}

// Takes fd: the TIFF closes it.
bool TiffSize(int fd, const std::string& path, uint32_t* width, uint32_t* height) {
    // Warnings and errors of a header read are nobody's business: the load says what is wrong.
    const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
    const TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
    TIFF* tiff = TIFFFdOpen(fd, path.c_str(), "r");
    if (!tiff) platform::CloseDescriptor(&fd);
    bool known = false;
    if (tiff) {
        uint32_t w = 0, h = 0;
        known = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h) == 1 && w > 0 && h > 0;
        *width = w;
        *height = h;
        TIFFClose(tiff);
    }
    TIFFSetWarningHandler(warnings);
    TIFFSetErrorHandler(errors);
    return known;
}

}  // namespace

bool ReadPictureSize(const std::string& path, uint32_t* width, uint32_t* height) {
    // Never blocks: only a regular file is read (a FIFO or a device in a source's place holds no one).
    int fd = platform::OpenForReading(path);
    uint64_t bytes = 0;
    if (fd < 0) return false;
    if (!platform::RegularFileSize(fd, &bytes)) {
        platform::CloseDescriptor(&fd);
        return false;
    }
    if (EndsWith(path, ".tif") || EndsWith(path, ".tiff")) return TiffSize(fd, path, width, height);
    const File file(platform::StreamOf(&fd));
    if (!file) {
        platform::CloseDescriptor(&fd);
        return false;
    }
    if (EndsWith(path, ".dds")) return DdsSize(file.get(), width, height);
    if (EndsWith(path, ".jp2")) return Jpeg2000Size(file.get(), width, height);
    return StbSize(file.get(), width, height);
}
