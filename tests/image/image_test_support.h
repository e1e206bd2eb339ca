// Helpers for the image tests: an error hook that records texts, stdout capture, TGA writing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/tex_image.h"
#include "tests/support/temp_dir.h"

namespace imagetest {

// Every text the image error hook received since the last Clear.
inline std::vector<std::string>& HookTexts() {
    static std::vector<std::string> texts;
    return texts;
}

inline void RecordText(const char* text) { HookTexts().emplace_back(text); }

// Installs the recording hook for one test and removes it afterwards.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        HookTexts().clear();
        SetImageErrorHook(RecordText);
    }
    void TearDown() override { SetImageErrorHook(nullptr); }
};

// An uncompressed true-colour (3 or 4 channels, given as RGB(A)) or greyscale (1 channel) TGA,
// rows given top first; written top-down or bottom-up as asked.
inline std::string TgaBytes(int width, int height, int channels, const std::vector<uint8_t>& pixels,
                            bool topDown = true) {
    std::string out(18, '\0');
    out[2] = channels == 1 ? 3 : 2;
    out[12] = static_cast<char>(width & 0xFF);
    out[13] = static_cast<char>(width >> 8);
    out[14] = static_cast<char>(height & 0xFF);
    out[15] = static_cast<char>(height >> 8);
    out[16] = static_cast<char>(channels * 8);
    out[17] = static_cast<char>((topDown ? 0x20 : 0) | (channels == 4 ? 8 : 0));
    for (int row = 0; row < height; ++row) {
        const int y = topDown ? row : height - 1 - row;
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * channels];
            if (channels == 1) {
                out += static_cast<char>(p[0]);
                continue;
            }
            out += static_cast<char>(p[2]);
            out += static_cast<char>(p[1]);
            out += static_cast<char>(p[0]);
            if (channels == 4) out += static_cast<char>(p[3]);
        }
    }
    return out;
}

// A file in dir holding a TGA of the given pixels; returns its path.
inline std::string WriteTga(const testsupport::TempDir& dir, const std::string& name, int width,
                            int height, int channels, const std::vector<uint8_t>& pixels,
                            bool topDown = true) {
    const std::string path = dir / name;
    testsupport::WriteFile(path, TgaBytes(width, height, channels, pixels, topDown));
    return path;
}

// Pixels of a w x h picture with channels bytes each, from a function of (x, y, channel).
template <typename F>
std::vector<uint8_t> MakePixels(int width, int height, int channels, F value) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[(static_cast<size_t>(y) * width + x) * channels + c] =
                    static_cast<uint8_t>(value(x, y, c));
    return pixels;
}

// Runs body with standard output captured and returns what it printed.
template <typename F>
std::string CapturedStdout(F body) {
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

}  // namespace imagetest
