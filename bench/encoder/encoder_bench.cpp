// Throughput of EncodeDxt and of the libsquish reference, one thread, in megapixels per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "encoder/encode_dxt.h"
#include "tests/support/reference/reference_encoder.h"

namespace {

constexpr int32_t kSize = 1024;

// Smooth shading, waves, grain and hard-edged shapes, with graded alpha: photo-like content.
const std::vector<uint8_t>& Picture() {
    // Built on the first call and kept for the whole run, so both encoders and all settings time
    // the same pixels.
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(static_cast<size_t>(kSize) * kSize * 4);
        uint32_t state = 99;
        auto grain = [&state]() {
            // The fixed seed repeats the same noise on each run; the top byte modulo 13, less 6,
            // gives whole steps from -6 to 6.
            state = state * 1664525u + 1013904223u;
            return static_cast<double>((state >> 24) % 13) - 6.0;
        };
        // Clamps before the cast, which would wrap: alpha can reach 128 + 127 + 6 = 261, stored as
        // 255 rather than 5.
        auto put = [](double v) { return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); };
        for (int32_t y = 0; y < kSize; ++y) {
            for (int32_t x = 0; x < kSize; ++x) {
                const double u = static_cast<double>(x) / kSize, v = static_cast<double>(y) / kSize;
                double r = 90 + 80 * std::sin(u * 11 + std::sin(v * 5) * 2);
                double g = 110 + 70 * std::cos(v * 7 + u * 3);
                double b = 70 + 60 * std::sin((u - v) * 9);
                double a = 128 + 127 * std::sin(u * 5 + v * 2);
                // Tiles of 96 x 80 start on multiples of 4, so their edges fall between 4x4
                // blocks; the slanted lines below cut through blocks.
                if (((x / 96) + (y / 80)) % 5 == 0) r = 200 + r / 5, g = g / 3, b = 40, a = 255;
                if ((x * 3 + y) % 211 < 4) r = g = b = 20;
                uint8_t* d = p.data() + (static_cast<size_t>(y) * kSize + x) * 4;
                // The commas fix the order in which the channels draw grain, which keeps the noise
                // sequence the same across compilers.
                d[0] = put(r + grain()), d[1] = put(g + grain()), d[2] = put(b + grain()), d[3] = put(a + grain());
            }
        }
        return p;
    }();
    return pixels;
}

// Drops the encoded blocks, so no copying of output is timed.
int Discard(const void*, size_t, const LevelInfo*, void*) { return 0; }

template <auto Encode>
void BM_Encode(benchmark::State& state) {
    EncoderSettings s;
    s.format = static_cast<int32_t>(state.range(0));
    s.quality = static_cast<int32_t>(state.range(1));
    // Fetched before the loop, which keeps the building of the picture out of the timing.
    const std::vector<uint8_t>& pixels = Picture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Encode(pixels.data(), kSize, kSize, kSize * 4, kLayoutRGBA, s, &Discard, nullptr, nullptr));
    }
    // One encode is 1.048576 megapixels; 100 encodes in 2 seconds report about 52.4.
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kSize) * kSize / 1e6 * state.iterations(),
                                                benchmark::Counter::kIsRate);
}

void Arguments(benchmark::internal::Benchmark* b) {
    // The order must match range(0) and range(1) in BM_Encode.
    b->ArgNames({"format", "quality"});
    for (int64_t format : {kFormatDxt1, kFormatDxt5}) {
        for (int64_t quality : {kQualityHigh, kQualityLower}) b->Args({format, quality});
    }
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Encode<&EncodeDxt>)->Name("EncodeDxt")->Apply(Arguments);
BENCHMARK(BM_Encode<&EncodeDxtReference>)->Name("EncodeDxtReference")->Apply(Arguments);

BENCHMARK_MAIN();
