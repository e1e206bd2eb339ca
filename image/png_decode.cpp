// Direct PNG decode: chunk walk, one inflate of the joined image data, row filters undone in place,
// then each row widened to the store the library's load and conversion would give.
#include "image/png_decode.h"

#include <libdeflate.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>

#include "image/loader_support.h"

namespace {

enum ColourType : uint8_t { GREY = 0, RGB = 2, MAPPED = 3, GREY_ALPHA = 4, RGBA = 6 };

using loaders::BigEndian32;

bool Named(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// The header, palette and transparency of a file the direct decode takes, and its image data
// joined in *data (pointing into bytes when there is one data chunk); false for any other file.
bool ReadChunks(std::span<const uint8_t> bytes, PngHeader& h, std::vector<uint8_t>& joined,
                std::span<const uint8_t>* data) {
    if (bytes.size() < sizeof kPngSignature + 25 || std::memcmp(bytes.data(), kPngSignature, sizeof kPngSignature) != 0)
        return false;
    size_t at = sizeof kPngSignature;
    bool seenHeader = false, seenData = false, dataEnded = false, seenEnd = false, transparency = false;
    size_t dataChunks = 0;
    while (!seenEnd && bytes.size() - at >= 12) {
        const uint32_t length = BigEndian32(&bytes[at]);
        if (length > bytes.size() - at - 12) return false;
        const uint8_t* type = &bytes[at + 4];
        const uint8_t* body = &bytes[at + 8];
        const bool isData = Named(type, "IDAT");
        if (seenData && !isData) dataEnded = true;
        if (!seenHeader) {
            if (!Named(type, "IHDR") || length != 13) return false;
            h.width = BigEndian32(body);
            h.height = BigEndian32(body + 4);
            h.depth = body[8];
            h.colour = body[9];
            // Compression, filter method and interlace: only the plain ones.
            if (body[10] != 0 || body[11] != 0 || body[12] != 0) return false;
            seenHeader = true;
        } else if (isData) {
            if (dataEnded) return false;
            if (!seenData) *data = {body, length};
            if (++dataChunks == 2) joined.assign(data->begin(), data->end());
            if (dataChunks >= 2) joined.insert(joined.end(), body, body + length);
            seenData = true;
        } else if (Named(type, "IEND")) {
            seenEnd = true;
        } else if (Named(type, "PLTE")) {
            if (seenData || h.paletteSize != 0 || length % 3 != 0 || length == 0 || length > 768) return false;
            h.paletteSize = length / 3;
            for (uint32_t i = 0; i < h.paletteSize; ++i) {
                std::memcpy(h.palette[i], body + 3 * i, 3);
                h.palette[i][3] = 255;
            }
        } else if (Named(type, "tRNS")) {
            if (seenData || transparency || h.colour != MAPPED || h.paletteSize == 0 || length > h.paletteSize)
                return false;
            for (uint32_t i = 0; i < length; ++i) h.palette[i][3] = body[i];
            transparency = true;
        } else if ((type[0] & 0x20) == 0) {
            // A critical chunk the library alone judges. (Its load ignores gAMA, cHRM and iCCP.)
            return false;
        }
        at += 12 + static_cast<size_t>(length);
    }
    if (!seenEnd || !seenData || !loaders::SizeIsSane(h.width, h.height)) return false;
    if (dataChunks > 1) *data = joined;
    switch (h.colour) {
        case RGB:
        case RGBA:
        case GREY_ALPHA:
        case GREY: return h.depth == 8 && (h.colour == RGB || h.colour == RGBA || h.paletteSize == 0);
        case MAPPED: return (h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8) && h.paletteSize != 0;
        default: return false;
    }
}

int FileChannels(uint8_t colour) {
    switch (colour) {
        case GREY: return 1;
        case GREY_ALPHA: return 2;
        case RGB: return 3;
        case RGBA: return 4;
        default: return 1;
    }
}

uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

#if defined(__SSE2__)
// Sub, Average and Paeth of 3- and 4-byte pixels run pixel after pixel, each pixel's channels side
// by side in 16-bit lanes: the same integers as the byte loops below.
template <size_t Bpp>
__m128i LoadPixel(const uint8_t* p) {
    uint32_t v = 0;
    if constexpr (Bpp == 4) {
        std::memcpy(&v, p, 4);
    } else {
        // Put together in a register: a 3-byte copy into a 4-byte slot stalls the load after it.
        v = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    }
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}

template <size_t Bpp>
void StorePixel(uint8_t* p, __m128i v) {
    const auto packed = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    std::memcpy(p, &packed, Bpp);
}

__m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

template <size_t Bpp, uint8_t Filter>
void UnfilterPixels(const uint8_t* in, uint8_t* out, const uint8_t* prev, size_t n) {
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    for (size_t i = 0; i < n; i += Bpp) {
        const __m128i x = LoadPixel<Bpp>(in + i);
        const __m128i b = LoadPixel<Bpp>(prev + i);
        __m128i predicted;
        if constexpr (Filter == 1) {
            predicted = a;
        } else if constexpr (Filter == 3) {
            predicted = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
        } else {
            // p = a + b - c: |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |(b - c) + (a - c)|. Two
            // selections instead of three masks keep the chain through a short.
            const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
            const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
            const __m128i takeC = _mm_cmpgt_epi16(pb, pc);
            const __m128i nearerOfBC = _mm_or_si128(_mm_and_si128(takeC, c), _mm_andnot_si128(takeC, b));
            const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
            predicted = _mm_or_si128(_mm_and_si128(notA, nearerOfBC), _mm_andnot_si128(notA, a));
        }
        a = _mm_and_si128(_mm_add_epi16(x, predicted), low);
        c = b;
        StorePixel<Bpp>(out + i, a);
    }
}

template <size_t Bpp>
void UnfilterPixels(uint8_t filter, const uint8_t* in, uint8_t* out, const uint8_t* prev, size_t n) {
    if (filter == 1) UnfilterPixels<Bpp, 1>(in, out, prev, n);
    if (filter == 3) UnfilterPixels<Bpp, 3>(in, out, prev, n);
    if (filter == 4) UnfilterPixels<Bpp, 4>(in, out, prev, n);
}
#endif

}  // namespace

bool UnfilterPngRow(uint8_t filter, const uint8_t* in, uint8_t* out, const uint8_t* prev, size_t n, size_t bpp,
                    bool simd) {
    if (filter > 4) return false;
#if defined(__SSE2__)
    if (simd && (filter == 1 || filter == 3 || filter == 4)) {
        if (bpp == 3) return UnfilterPixels<3>(filter, in, out, prev, n), true;
        if (bpp == 4) return UnfilterPixels<4>(filter, in, out, prev, n), true;
    }
#endif
    const size_t first = std::min(bpp, n);
    switch (filter) {
        case 0:
            if (in != out) std::memcpy(out, in, n);
            break;
        case 1:
            for (size_t i = 0; i < first; ++i) out[i] = in[i];
            for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] + out[i - bpp]);
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] + prev[i]);
            break;
        case 3:
            for (size_t i = 0; i < first; ++i) out[i] = static_cast<uint8_t>(in[i] + (prev[i] >> 1));
            for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] + ((out[i - bpp] + prev[i]) >> 1));
            break;
        case 4:
            for (size_t i = 0; i < first; ++i) out[i] = static_cast<uint8_t>(in[i] + prev[i]);
            for (size_t i = bpp; i < n; ++i) {
                out[i] = static_cast<uint8_t>(in[i] + Paeth(out[i - bpp], prev[i], prev[i - bpp]));
            }
            break;
        default: break;
    }
    return true;
}

namespace {

// One undone grey or colour-mapped row widened to an RGBA row; false on a colour index past the
// palette, which the library's load refuses.
bool Widen(const PngHeader& h, const uint8_t* row, uint8_t* out) {
    const uint32_t w = h.width;
    switch (h.colour) {
        case GREY:
            for (uint32_t x = 0; x < w; ++x, out += 4) out[0] = out[1] = out[2] = row[x], out[3] = 255;
            return true;
        case GREY_ALPHA:
            for (uint32_t x = 0; x < w; ++x, out += 4) out[0] = out[1] = out[2] = row[2 * x], out[3] = row[2 * x + 1];
            return true;
        default: break;
    }
    const unsigned depth = h.depth, perByte = 8 / depth, mask = (1u << depth) - 1;
    for (uint32_t x = 0; x < w; ++x, out += 4) {
        const unsigned shift = 8 - depth * (x % perByte + 1);
        const unsigned index = (row[x / perByte] >> shift) & mask;
        if (index >= h.paletteSize) return false;
        std::memcpy(out, h.palette[index], 4);
    }
    return true;
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

struct Scratch {
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater{libdeflate_alloc_decompressor()};
    std::vector<uint8_t> joined, rows, zeros;
};

// Buffers kept from file to file, so a run does not fault in fresh pages for every small one; a
// large picture's are given back at once, so the build's peak is not raised by them.
constexpr size_t kKeptBytes = size_t{8} << 20;

Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

void Trim(std::vector<uint8_t>& buffer) {
    if (buffer.capacity() > kKeptBytes) std::vector<uint8_t>().swap(buffer);
}

}  // namespace

PngRead DirectPng::Read(std::span<const uint8_t> bytes) {
    Scratch& scratch = ThreadScratch();
    rows_ = nullptr;
    if (!scratch.inflater) return PngRead::kLeft;
    header_ = PngHeader{};
    std::span<const uint8_t> data;
    const bool taken = ReadChunks(bytes, header_, scratch.joined, &data);
    if (!taken) {
        Trim(scratch.joined);
        return PngRead::kLeft;
    }
    const size_t bitsPerPixel = static_cast<size_t>(FileChannels(header_.colour)) * header_.depth;
    rowBytes_ = (size_t{header_.width} * bitsPerPixel + 7) / 8;
    bpp_ = bitsPerPixel < 8 ? 1 : bitsPerPixel / 8;
    channels_ = header_.colour == RGB ? 3 : 4;
    const size_t expected = size_t{header_.height} * (rowBytes_ + 1);
    scratch.rows.resize(expected);
    size_t used = 0, made = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        scratch.inflater.get(), data.data(), data.size(), scratch.rows.data(), expected, &used, &made);
    Trim(scratch.joined);
    if (result != LIBDEFLATE_SUCCESS || used != data.size() || made != expected) {
        Trim(scratch.rows);
        // A whole stream of too few rows the library's decoder refuses; anything else (a damaged
        // stream, data after it, too many rows) is its to judge.
        const bool fewRows = result == LIBDEFLATE_SUCCESS && used == data.size() && made < expected;
        return fewRows ? PngRead::kDamaged : PngRead::kLeft;
    }
    if (scratch.zeros.size() < rowBytes_) scratch.zeros.assign(rowBytes_, 0);
    rows_ = &scratch.rows;
    return PngRead::kTaken;
}

PngWrite DirectPng::Write(uint8_t* store) {
    if (!rows_) return PngWrite::kLeft;
    Scratch& scratch = ThreadScratch();
    const size_t outRow = size_t{header_.width} * static_cast<size_t>(channels_);
    // RGB and RGBA rows are undone straight into the store; the others in place, then widened.
    const bool straight = header_.colour == RGB || header_.colour == RGBA;
    const uint8_t* prev = scratch.zeros.data();
    PngWrite written = PngWrite::kWritten;
    for (uint32_t y = 0; y < header_.height && written == PngWrite::kWritten; ++y) {
        uint8_t* row = &(*rows_)[y * (rowBytes_ + 1)];
        uint8_t* out = straight ? store + y * outRow : row + 1;
        if (!UnfilterPngRow(row[0], row + 1, out, prev, rowBytes_, bpp_)) {
            written = PngWrite::kDamaged;
        } else if (!straight && !Widen(header_, out, store + y * outRow)) {
            written = PngWrite::kLeft;
        }
        prev = out;
    }
    rows_ = nullptr;
    Trim(scratch.rows);
    Trim(scratch.zeros);
    return written;
}
