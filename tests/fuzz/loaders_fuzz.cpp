// Fuzzes the guarded loaders' header checks and read bounds: the first byte of each input picks the
// extension, the rest is written to a temporary file of that name and loaded as the run loads it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "image/tex_image.h"

namespace {

constexpr const char* kExtensions[] = {".tga", ".png", ".gif", ".dds", ".jpg", ".bmp", ".jp2"};
constexpr size_t kCount = sizeof kExtensions / sizeof kExtensions[0];
std::string g_stem;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char path[] = "/tmp/texkiln-loaders-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    g_stem = path;
    std::atexit([] {
        std::remove(g_stem.c_str());
        for (const char* ext : kExtensions) std::remove((g_stem + ext).c_str());
    });
    // The library's messages would drown the fuzzer's own output.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TexImage keepsLibraryAlive;  // saves an init and shutdown per input
    if (size == 0) return 0;
    const std::string path = g_stem + kExtensions[data[0] % kCount];
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, file) != size - 1) std::abort();
    std::fclose(file);
    TexImage image;
    if (image.Load(path.c_str())) {
        // A loaded picture has a whole store of its size.
        const uint8_t* store = image.LockRGBA();
        if (!store || image.Width() < 1 || image.Height() < 1) std::abort();
    }
    return 0;
}
