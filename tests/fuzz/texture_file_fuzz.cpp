// Texture file reader over arbitrary bytes: must reject or accept without reading out of bounds, and
// what it accepts must account for every byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "texfile/texture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TextureFileContents contents;
    std::string error;
    if (ParseTextureFile(data, size, &contents, &error)) {
        size_t total = kTextureHeaderBytes;
        for (const auto& level : contents.levels) total += 4 + level.size();
        if (total != size || contents.levels.size() != static_cast<size_t>(contents.header.levelCount)) {
            std::abort();
        }
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
