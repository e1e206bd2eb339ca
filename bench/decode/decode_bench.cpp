// decode_bench: every PNG file under a folder, loaded as a run loads it (TexImage::Load: the direct
// decode for the files it takes, the library for the rest) and through the image library's own
// decoder and the conversion Load makes of its result; megapixels per second of each, best of R
// rounds on one thread, and their ratio. Files are read into memory first: no disk in the timing
// of the library's decoder, the page cache for Load's.
//   build/release/bench/decode/decode_bench /work/corpus [ROUNDS]
#include <IL/il.h>
#include <IL/ilu.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/png_decode.h"
#include "image/tex_image.h"

namespace fs = std::filesystem;

namespace {

struct File {
    std::string path;
    std::vector<uint8_t> bytes;
    double megapixels = 0;
};

void Quiet(const char*) {}

// The library's decoder on bytes, then Load's conversion to 8-bit RGB or RGBA.
bool LibraryLoad(const File& file) {
    TexImage image;
    image.Bind();
    bool ok = ilLoadL(IL_PNG, file.bytes.data(), static_cast<ILuint>(file.bytes.size())) == IL_TRUE;
    ILinfo info{};
    if (ok) iluGetImageInfo(&info);
    if (ok && info.Bpp == 3) {
        if (info.Format != IL_RGB || info.Type != IL_UNSIGNED_BYTE) ilConvertImage(IL_RGB, IL_UNSIGNED_BYTE);
    } else if (ok && (info.Format != IL_RGBA || info.Type != IL_UNSIGNED_BYTE)) {
        ilConvertImage(IL_RGBA, IL_UNSIGNED_BYTE);
    }
    CheckImageErrors();
    return ok;
}

template <typename Load>
double BestSeconds(int rounds, const std::vector<File>& files, Load load) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (const File& file : files) load(file);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: decode_bench FOLDER [ROUNDS]\n");
        return 1;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    SetImageErrorHook(Quiet);
    SetImagePrintHook(Quiet);
    TexImage keep;  // the library stays initialised between loads
    std::vector<File> files;
    double megapixels = 0;
    int direct = 0;
    for (const auto& entry : fs::recursive_directory_iterator(argv[1])) {
        if (!entry.is_regular_file() || entry.path().extension() != ".png") continue;
        File file{entry.path().string(), {}, 0};
        std::ifstream in(file.path, std::ios::binary);
        file.bytes.assign(std::istreambuf_iterator<char>(in), {});
        TexImage image;
        if (!image.Load(file.path.c_str())) continue;
        file.megapixels = double(image.Width()) * image.Height() / 1e6;
        megapixels += file.megapixels;
        DirectPng png;
        direct += png.Read(file.bytes) == PngRead::kTaken ? 1 : 0;
        files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
    const double ours = BestSeconds(rounds, files, [](const File& f) {
        TexImage image;
        image.Load(f.path.c_str());
    });
    const double library = BestSeconds(rounds, files, LibraryLoad);
    std::printf("%zu PNG files (%d decoded directly), %.1f megapixels, best of %d rounds\n", files.size(), direct,
                megapixels, rounds);
    std::printf("  Load (as a run):      %7.3f s  %7.1f MP/s\n", ours, megapixels / ours);
    std::printf("  library and convert:  %7.3f s  %7.1f MP/s\n", library, megapixels / library);
    std::printf("  Load / library: %.2f x\n", library / ours);
    return 0;
}
