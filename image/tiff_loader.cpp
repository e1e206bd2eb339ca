// TIFF: RGB with straight (unassociated) alpha decoded here through libtiff, since the library's
// own decoder multiplies the colour by alpha and so loses what lies under transparent pixels;
// every other layout goes to the library's decoder.
#include <tiffio.h>

#include <memory>
#include <vector>

#include "image/loader_support.h"

namespace loaders {
namespace {

// Filled in by IsStraightAlphaRgb and to be relied on only when that returns true. samples counts
// every channel of a pixel, including any beyond the alpha.
struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0;
    bool bottomUp = false;
};

// A non-zero result tells libtiff the message is dealt with, so its global handlers do not print
// it as well.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// Writes into layout as it goes, so a false result can leave it partly filled.
bool IsStraightAlphaRgb(TIFF* tif, Layout& layout) {
    uint16_t photometric = 0, planar = 0, format = 0, orientation = 0, extraCount = 0;
    uint16_t* extra = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB)
        return false;
    // A file may omit these tags, and libtiff then supplies the standard's defaults, such as
    // interleaved samples and top-left orientation. Photometric has no default, so it is tested by
    // itself above.
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    // The extra array belongs to libtiff and must not be freed. Further channels after the alpha
    // are accepted: with two extras, samples must be 5, and ToRgba steps over the fifth.
    if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) || extraCount < 1 ||
        extra[0] != EXTRASAMPLE_UNASSALPHA || layout.samples != 3 + extraCount)
        return false;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout.height);
    layout.bottomUp = orientation == ORIENTATION_BOTLEFT;
    // These are the only arrangements ToRgba and the row flip in LoadTiff can handle; mirrored,
    // rotated, planar, signed or floating-point files take the library's path.
    return planar == PLANARCONFIG_CONTIG && format == SAMPLEFORMAT_UINT &&
           (layout.bits == 8 || layout.bits == 16) &&
           (orientation == ORIENTATION_TOPLEFT || layout.bottomUp) &&
           SizeIsSane(layout.width, layout.height);
}

// Copies count pixels of decoded samples into 8-bit RGBA.
void ToRgba(const Layout& layout, const uint8_t* samples, uint32_t count, uint8_t* out) {
    for (uint32_t i = 0; i < count; ++i, out += 4) {
        for (int c = 0; c < 4; ++c) {
            const size_t at = static_cast<size_t>(i) * layout.samples + c;
            if (layout.bits == 8) {
                out[c] = samples[at];
            } else {
                // libtiff has already put 16-bit samples into the machine's byte order, so they
                // can be read directly.
                const uint32_t v = reinterpret_cast<const uint16_t*>(samples)[at];
                // Scales 0..65535 to 0..255, rounding to nearest: 32768 * 255 + 32767 = 8388607,
                // which divided by 65535 gives 128. The largest product, 65535 * 255, fits easily
                // in 32 bits.
                out[c] = static_cast<uint8_t>((v * 255 + 32767) / 65535);
            }
        }
    }
}

bool ReadStrips(TIFF* tif, const Layout& layout, std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize64(tif)));
    const uint64_t needed = uint64_t{layout.width} * layout.samples * layout.bits / 8;
    // Keeps ToRgba inside the buffer: 100 pixels of four 16-bit samples need 800 bytes. A size of
    // 0, libtiff's answer on failure, is refused here too.
    if (line.size() < needed) return false;
    for (uint32_t row = 0; row < layout.height; ++row) {
        if (TIFFReadScanline(tif, line.data(), row, 0) < 0) return false;
        ToRgba(layout, line.data(), layout.width, &rgba[uint64_t{row} * layout.width * 4]);
    }
    return true;
}

// Decodes each tile whole into one reused buffer, then copies only the part that lies inside the
// picture, because tiles at the right and bottom edges are padded to full size.
bool ReadTiles(TIFF* tif, const Layout& layout, std::vector<uint8_t>& rgba) {
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize64(tif)));
    const uint64_t rowBytes = uint64_t{tileWidth} * layout.samples * layout.bits / 8;
    // A zero tile dimension would keep the loops below from advancing.
    if (tileWidth == 0 || tileHeight == 0 || tile.size() < rowBytes * tileHeight) return false;
    for (uint32_t y = 0; y < layout.height; y += tileHeight) {
        for (uint32_t x = 0; x < layout.width; x += tileWidth) {
            if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0) return false;
            // With a width of 300 and tiles 256 wide, the second tile starts at x = 256 and gives
            // 44 columns.
            const uint32_t columns = std::min(tileWidth, layout.width - x);
            const uint32_t rows = std::min(tileHeight, layout.height - y);
            for (uint32_t r = 0; r < rows; ++r) {
                ToRgba(layout, &tile[r * rowBytes], columns,
                       &rgba[((uint64_t{y} + r) * layout.width + x) * 4]);
            }
        }
    }
    return true;
}

ILenum LoadThroughLibrary(const char* path) {
    if (ilLoad(IL_TIF, path)) return IL_NO_ERROR;
    return Refuse(PopErrors());
}

}  // namespace

ILenum LoadTiff(const char* path) {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) return Refuse(IL_OUT_OF_MEMORY);
    // The handlers are attached to this one open, so libtiff's process-wide handlers stay as they
    // are for other users.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t{1} << 30);
    // "m": no memory mapping, under which a file cut short by another program while it is read
    // would end the process with a bus error.
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpenExt(path, "rm", options.get()));
    if (tif) {
        // The library's decoder makes room for the whole picture before reading it.
        uint32_t width = 0, height = 0;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
        if (!SizeIsSane(width, height)) return Refuse(IL_ILLEGAL_FILE_VALUE);
    }
    Layout layout;
    if (!tif || !IsStraightAlphaRgb(tif.get(), layout)) {
        // Also reached when libtiff could not open the file, so the library gives its own verdict.
        // An open handle is closed before the library opens the same path.
        tif.reset();
        return LoadThroughLibrary(path);
    }
    std::vector<uint8_t> rgba(uint64_t{layout.width} * layout.height * 4);
    const bool read = TIFFIsTiled(tif.get()) ? ReadTiles(tif.get(), layout, rgba)
                                             : ReadStrips(tif.get(), layout, rgba);
    // One strip or tile that fails to decode rejects the whole picture, so a half-filled buffer is
    // not handed on.
    if (!read) return Refuse(IL_ILLEGAL_FILE_VALUE);
    if (layout.bottomUp) {
        const size_t pitch = size_t{layout.width} * 4;
        // Exchanges rows from the outside in: with 5 rows, 0 swaps with 4 and 1 with 3, while the
        // middle row stays.
        for (uint32_t top = 0, bottom = layout.height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(&rgba[top * pitch], &rgba[top * pitch] + pitch, &rgba[bottom * pitch]);
    }
    const ILenum handed = HandToLibrary(layout.width, layout.height, 4, rgba.data());
    return handed == IL_NO_ERROR ? IL_NO_ERROR : Refuse(handed);
}

}  // namespace loaders
