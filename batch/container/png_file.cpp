#include "batch/container/png_file.h"

#include <zlib.h>

#include <cstdlib>
#include <string>

#include "batch/container/staged_file.h"

namespace {

// stb's own deflate took most of a report's time on the corpus; zlib's run-length strategy after
// the Paeth filter makes pictures a little larger in a fraction of the time.
unsigned char* DeflateFast(const unsigned char* data, int length, int* outLength, int /*quality*/) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return nullptr;
    const uLong bound = deflateBound(&stream, static_cast<uLong>(length));
    auto* out = static_cast<unsigned char*>(std::malloc(bound));
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(bound);
    const bool done = out && deflate(&stream, Z_FINISH) == Z_STREAM_END;
    deflateEnd(&stream);
    if (!done) {
        std::free(out);
        return nullptr;
    }
    *outLength = static_cast<int>(stream.total_out);
    return out;
}

}  // namespace

#define STBIW_ZLIB_COMPRESS DeflateFast
// Static, so the program's copy never meets another one a test or tool links.
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

void AppendTo(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

bool WritePngFile(const std::string& path, std::span<const uint8_t> rgba, int32_t width, int32_t height,
                  uint64_t* bytes) {
    if (width < 1 || height < 1 || rgba.size() < static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
        return false;
    }
    // Trying every row filter for each row cost more than the deflate, and the Paeth filter alone
    // a tenth of a report run; the Sub filter costs little and makes pictures ~6 % larger.
    stbi_write_force_png_filter = 1;
    std::string encoded;
    if (stbi_write_png_to_func(AppendTo, &encoded, width, height, 4, rgba.data(), width * 4) == 0) return false;
    StagedFile file;
    std::string folder;
    if (file.Open(path, &folder) != StagedFile::OpenResult::Ok) return false;
    file.Write(encoded.data(), encoded.size());
    return file.Commit(bytes);
}
