// Fuzzes EncodeDxt with arbitrary sizes, settings and pixels: it must deliver exactly one level of
// the right size, the same bytes on every SIMD path, four-colour blocks where asked, and blocks
// the decoder reads.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"
#include "encoder/encode_dxt_paths.h"

namespace {

// Result of a single encode. The fuzz loop makes a fresh one for each SIMD path, so levelCalls
// never adds up over paths.
struct Output {
    int levelCalls = 0;
    std::vector<uint8_t> blocks;
};

// Output callback handed to the encoder. A call with a null level is not counted and stores
// nothing. assign replaces the earlier bytes, so a second level would show up only in levelCalls.
int Keep(const void* data, size_t bytes, const LevelInfo* level, void* user) {
    auto* out = static_cast<Output*>(user);
    if (level == nullptr) return 0;
    ++out->levelCalls;
    out->blocks.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    return 0;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const int32_t width = 1 + data[0] % 23, height = 1 + data[1] % 23;
    static const int32_t kFormats[] = {kFormatDxt1, kFormatDxt3, kFormatDxt5};
    EncoderSettings s;
    s.format = kFormats[data[2] % 3];
    s.quality = data[3] & 1 ? kQualityHigh : kQualityLower;
    s.swapRedBlue = data[4] & 1;
    s.oneBitAlpha = data[4] & 2;
    s.fourColourOnly = data[4] & 4;
    const int32_t layout = data[4] & 8 ? kLayoutRGB : kLayoutRGBA;
    const int32_t bytesPerPixel = layout == kLayoutRGB ? 3 : 4;
    // Adds 0 to 6 padding bytes per row: width 5 in RGB with data[5] = 9 gives 15 + 2 = 17.
    const int32_t pitch = width * bytesPerPixel + data[5] % 7;
    std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * height);
    const size_t payload = size - 6;
    // A short payload repeats until the buffer is full; an input of exactly 6 bytes gives zeros
    // and avoids a modulo by zero.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = payload ? data[6 + i % payload] : 0;

    Output first;
    bool haveFirst = false;
    for (dxt::SimdPath path :
         {dxt::SimdPath::kScalar, dxt::SimdPath::kSse41, dxt::SimdPath::kAvx2, dxt::SimdPath::kAvx512}) {
        if (!dxt::SimdPathAvailable(path)) continue;
        Output out;
        Check(EncodeDxtOnPath(path, pixels.data(), width, height, pitch, layout, s, &Keep, &out) == 0);
        Check(out.levelCalls == 1);
        Check(out.blocks.size() == DxtLevelBytes(width, height, s.format));
        if (haveFirst) Check(out.blocks == first.blocks);
        // Holds the latest run, so each available path is compared with the one before it, which
        // chains them all together.
        first = out, haveFirst = true;
    }
    const size_t step = s.format == kFormatDxt1 ? 8 : 16;
    if (s.format != kFormatDxt1 || s.fourColourOnly) {
        // The colour part is the last 8 bytes of a block: offset 0 in DXT1, offset 8 in the
        // 16-byte formats.
        for (size_t at = step - 8; at < first.blocks.size(); at += step) {
            const uint8_t* c = first.blocks.data() + at;
            // Both endpoints are little-endian 16-bit values. DXT1 reads a block as four-colour
            // only if the first is strictly greater, so equal endpoints fail too.
            Check((c[0] | c[1] << 8) > (c[2] | c[3] << 8));
        }
    }
    std::vector<uint8_t> rgba;
    Check(DecodeDxtLevel(first.blocks.data(), first.blocks.size(), width, height, s.format, &rgba));
    return 0;
}
