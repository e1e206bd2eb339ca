// JPEG 2000 files (.jp2 boxes or bare codestreams) through OpenJPEG, which this DevIL lacks.
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image/loader_support.h"

namespace loaders {
namespace {

// Decodes a JPEG 2000 picture held in memory and hands it to DevIL as interleaved 8-bit samples.
// LoadJpeg2000 picks the codec from the first bytes, lets OpenJPEG pull data through the
// MemoryStream callbacks, and checks the size between reading the header and decoding, so that an
// absurd size is refused before the samples are decoded. Convert then reads the components through
// one ComponentReader each. Failures leave through Refuse, and the owning pointers free the
// OpenJPEG objects on every return.
constexpr uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20,
                                     0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t kCodestreamStart[] = {0xFF, 0x4F, 0xFF, 0x51};

bool StartsWith(const std::vector<uint8_t>& bytes, const uint8_t* prefix, size_t n) {
    return bytes.size() >= n && std::memcmp(bytes.data(), prefix, n) == 0;
}

// The sizes lie deep in the boxes: what any picture can take, for a file that starts as one.
uint64_t MostNeeded(const std::vector<uint8_t>& bytes) {
    const bool known = StartsWith(bytes, kJp2Signature, sizeof kJp2Signature) ||
                       StartsWith(bytes, kCodestreamStart, sizeof kCodestreamStart);
    // For an unknown start the answer is the head's own size, so nothing more is read, and
    // LoadJpeg2000 then refuses the file by the same two tests.
    return known ? kMaxFileBytes : bytes.size();
}

// OpenJPEG reads through these from the file held in memory.
struct MemoryStream {
    // Borrowed: the vector must outlive the stream and keep its size. The callbacks hold position
    // between 0 and that size, which the subtraction in ReadBytes relies on.
    const std::vector<uint8_t>* bytes;
    size_t position;
};

OPJ_SIZE_T ReadBytes(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    const size_t left = s->bytes->size() - s->position;
    // OpenJPEG takes this value, not 0, as the end of the data.
    if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
    const size_t n = std::min<size_t>(count, left);
    std::memcpy(buffer, s->bytes->data() + s->position, n);
    s->position += n;
    return n;
}

OPJ_OFF_T SkipBytes(OPJ_OFF_T count, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    const auto size = static_cast<OPJ_OFF_T>(s->bytes->size());
    const auto from = static_cast<OPJ_OFF_T>(s->position);
    // A skip past either end stops there, and the distance really moved is returned: at 90 of 100
    // bytes, a skip of 20 returns 10.
    const OPJ_OFF_T to = std::clamp<OPJ_OFF_T>(from + count, 0, size);
    s->position = static_cast<size_t>(to);
    return to - from;
}

OPJ_BOOL SeekTo(OPJ_OFF_T position, void* user) {
    auto* s = static_cast<MemoryStream*>(user);
    // A position equal to the size is allowed; the next read then reports the end.
    if (position < 0 || static_cast<uint64_t>(position) > s->bytes->size()) return OPJ_FALSE;
    s->position = static_cast<size_t>(position);
    return OPJ_TRUE;
}

// Drops OpenJPEG's messages; failures are noticed by return values alone.
void Quiet(const char*, void*) {}

struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// Component values of any precision and sign as 8-bit samples over the reference grid.
class ComponentReader {
public:
    // The component must have passed ComponentsUsable, since dx and dy divide and prec sets the
    // shifts. It is kept by reference, so the image must outlive the reader. firstX_ and firstY_
    // are the origin divided by the spacing, rounded up: x0 = 3 with dx = 2 gives 2, the grid
    // column of the first stored sample.
    explicit ComponentReader(const opj_image_t& image, const opj_image_comp_t& comp)
        : comp_(comp),
          firstX_((int64_t{image.x0} + comp.dx - 1) / comp.dx),
          firstY_((int64_t{image.y0} + comp.dy - 1) / comp.dy),
          max_((int64_t{1} << comp.prec) - 1),
          offset_(comp.sgnd ? int64_t{1} << (comp.prec - 1) : 0),
          x0_(image.x0),
          y0_(image.y0) {}

    // The raw value at reference-grid pixel (x, y) of the picture, shifted to be unsigned.
    int64_t Raw(uint32_t x, uint32_t y) const {
        // Subsampled components repeat samples, and the clamp covers the edges. With x0 = 3 and dx
        // = 2, x = 0 gives 1 - 2 = -1, which becomes column 0; x = 1 and 2 also give 0, and x = 3
        // gives 1.
        const int64_t cx = std::clamp<int64_t>(int64_t{(x0_ + x) / comp_.dx} - firstX_, 0, comp_.w - 1);
        const int64_t cy = std::clamp<int64_t>(int64_t{(y0_ + y) / comp_.dy} - firstY_, 0, comp_.h - 1);
        // For signed 8-bit data the offset is 128, so -128..127 becomes 0..255.
        const int64_t v = int64_t{comp_.data[static_cast<size_t>(cy) * comp_.w + static_cast<size_t>(cx)]} + offset_;
        return std::clamp<int64_t>(v, 0, max_);
    }
    int64_t Max() const { return max_; }
    // Equals the offset added to signed values, so zero chroma lands here whether stored signed or
    // unsigned: 128 at 8 bits.
    int64_t Centre() const { return (max_ + 1) / 2; }
    uint8_t Sample(uint32_t x, uint32_t y) const { return ToByte(Raw(x, y)); }
    uint8_t ToByte(int64_t v) const {
        // Scales with rounding: at 12 bits, 2048 gives (522240 + 2047) / 4095 = 128. The clamp
        // also takes in colour results outside the range, and max_ is at least 1 because prec is.
        return static_cast<uint8_t>((std::clamp<int64_t>(v, 0, max_) * 255 + max_ / 2) / max_);
    }

private:
    const opj_image_comp_t& comp_;
    int64_t firstX_, firstY_;
    int64_t max_, offset_;
    uint32_t x0_, y0_;
};

bool ComponentsUsable(const opj_image_t& image, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const opj_image_comp_t& c = image.comps[i];
        // The limits on prec keep the shift by prec - 1 valid and the largest value above zero; w
        // and h of at least 1 keep the clamps in Raw in order.
        if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0 || c.prec < 1 || c.prec > 31)
            return false;
    }
    return true;
}

// sYCC with full-range luma and centred chroma to RGB.
void YccToRgb(const ComponentReader* ycc, uint32_t x, uint32_t y, uint8_t* out) {
    const double luma = static_cast<double>(ycc[0].Raw(x, y));
    const double cb = static_cast<double>(ycc[1].Raw(x, y) - ycc[1].Centre());
    const double cr = static_cast<double>(ycc[2].Raw(x, y) - ycc[2].Centre());
    const double rgb[3] = {luma + 1.402 * cr, luma - 0.344136 * cb - 0.714136 * cr, luma + 1.772 * cb};
    // Overshoot is left to ToByte: 8-bit luma 200 with cr 100 gives red 340.2, stored as 255.
    // Negative results become 0.
    for (int i = 0; i < 3; ++i) out[i] = ycc[0].ToByte(static_cast<int64_t>(rgb[i] + 0.5));
}

ILenum Convert(const opj_image_t& image, uint32_t width, uint32_t height) {
    // Components after the fourth are ignored and not checked.
    const uint32_t count = std::min<uint32_t>(image.numcomps, 4);
    if (count == 0 || !ComponentsUsable(image, count)) return Refuse(IL_ILLEGAL_FILE_VALUE);
    const bool colour = count >= 3;
    // Three or more components in any other accepted colour space, an unspecified one included,
    // are taken as they come.
    const bool ycc = colour && image.color_space == OPJ_CLRSPC_SYCC;
    if (image.color_space == OPJ_CLRSPC_CMYK || image.color_space == OPJ_CLRSPC_EYCC)
        return Refuse(IL_FORMAT_NOT_SUPPORTED);

    std::vector<ComponentReader> readers;
    for (uint32_t i = 0; i < count; ++i) readers.emplace_back(image, image.comps[i]);
    const int channels = static_cast<int>(count);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* out = &pixels[(static_cast<size_t>(y) * width + x) * channels];
            if (ycc) {
                YccToRgb(readers.data(), x, y, out);
                // Alpha skips the colour conversion and is only scaled to 8 bits.
                if (channels == 4) out[3] = readers[3].Sample(x, y);
                continue;
            }
            for (int c = 0; c < channels; ++c) out[c] = readers[c].Sample(x, y);
        }
    }
    const ILenum handed = HandToLibrary(width, height, channels, pixels.data());
    // HandToLibrary only reports its reason, so the refusal is recorded here.
    return handed == IL_NO_ERROR ? IL_NO_ERROR : Refuse(handed);
}

}  // namespace

ILenum LoadJpeg2000(const char* path) {
    std::vector<uint8_t> bytes;
    if (ReadBoundedFile(path, MostNeeded, bytes) != FileRead::kRead) return Refuse(IL_COULD_NOT_OPEN_FILE);
    OPJ_CODEC_FORMAT format;
    if (StartsWith(bytes, kJp2Signature, sizeof kJp2Signature)) {
        format = OPJ_CODEC_JP2;
    } else if (StartsWith(bytes, kCodestreamStart, sizeof kCodestreamStart)) {
        format = OPJ_CODEC_J2K;
    } else {
        return Refuse(IL_INVALID_FILE_HEADER);
    }

    // Declared before the stream that points to it, so it is destroyed after it.
    MemoryStream source{&bytes, 0};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(format));
    if (!stream || !codec) return Refuse(IL_OUT_OF_MEMORY);
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    opj_stream_set_user_data_length(stream.get(), bytes.size());
    opj_stream_set_read_function(stream.get(), ReadBytes);
    opj_stream_set_skip_function(stream.get(), SkipBytes);
    opj_stream_set_seek_function(stream.get(), SeekTo);
    opj_set_info_handler(codec.get(), Quiet, nullptr);
    opj_set_warning_handler(codec.get(), Quiet, nullptr);
    opj_set_error_handler(codec.get(), Quiet, nullptr);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* raw = nullptr;
    // Strict mode makes a cut-off codestream an error instead of a partly filled picture.
    if (!opj_setup_decoder(codec.get(), &parameters) || !opj_codec_set_threads(codec.get(), 1) ||
        !opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE))
        return Refuse(IL_INTERNAL_ERROR);
    const bool headerRead = opj_read_header(stream.get(), codec.get(), &raw);
    // Takes ownership before the result is looked at, so whatever a failed header read left behind
    // is freed.
    std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
    if (!headerRead || !image) return Refuse(IL_INVALID_FILE_HEADER);
    // Checked before the unsigned subtractions, which would wrap: x0 = 10 and x1 = 8 would give a
    // width of 4294967294.
    if (image->x1 <= image->x0 || image->y1 <= image->y0) return Refuse(IL_INVALID_FILE_HEADER);
    const uint32_t width = image->x1 - image->x0;
    const uint32_t height = image->y1 - image->y0;
    if (!SizeIsSane(width, height)) return Refuse(IL_FORMAT_NOT_SUPPORTED);
    if (!opj_decode(codec.get(), stream.get(), image.get()) ||
        !opj_end_decompress(codec.get(), stream.get()))
        return Refuse(IL_ILLEGAL_FILE_VALUE);
    return Convert(*image, width, height);
}

}  // namespace loaders
