#include "batch/container/png_file.h"

#include <string>

#include "batch/container/staged_file.h"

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
    std::string encoded;
    if (stbi_write_png_to_func(AppendTo, &encoded, width, height, 4, rgba.data(), width * 4) == 0) return false;
    StagedFile file;
    std::string folder;
    if (file.Open(path, &folder) != StagedFile::OpenResult::Ok) return false;
    file.Write(encoded.data(), encoded.size());
    return file.Commit(bytes);
}
