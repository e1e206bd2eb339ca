// PNG output for the hqx tests, through the header-only stb writer (test code only).
#include <filesystem>

#include "tests/hqx/test_image.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_ASSERT(x)
#include <stb/stb_image_write.h>

namespace hqxtest {

std::string SavePicture(const Image& img, const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(TEXKILN_BINARY_DIR) / "hqx-pictures";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string path = (dir / (name + ".png")).string();
    // The words hold R, G, B, A in memory order, which is what the writer reads.
    const bool ok = stbi_write_png(path.c_str(), img.width, img.height, 4, img.pixels.data(),
                                   img.width * 4) != 0;
    return ok ? path : std::string();
}

}  // namespace hqxtest
