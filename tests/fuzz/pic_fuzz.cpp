// Fuzzes the Softimage PIC reader: every input is written to one temporary file and loaded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "image/pic.h"
#include "image/tex_image.h"

namespace {

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char path[] = "/tmp/texkiln-pic-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    g_path = path;
    std::atexit([] { std::remove(g_path.c_str()); });
    // The reader's messages would drown the fuzzer's own output.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TexImage keepsLibraryAlive;  // saves an init and shutdown per input
    std::FILE* file = std::fopen(g_path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    TexImage image;
    if (Pic::Load(g_path.c_str(), image)) {
        const uint8_t* store = image.LockRGBA();
        const size_t last = (static_cast<size_t>(image.Width()) * image.Height() - 1) * 4;
        // Without an alpha packet every pixel, the last included, is opaque.
        if (!store || (image.alphaFormat == ALPHAFORMAT_NONE && store[last + 3] != 255)) std::abort();
    }
    return 0;
}
