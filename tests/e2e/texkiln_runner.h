// Runs the built texkiln (TEXKILN_EXE) with arguments and collects its standard output and exit
// status, and helpers to compare that output with golden text.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "texfile/texture_file.h"
#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"
#include "rules/name_hash.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_masks.h"

namespace e2e {

struct Run {
    int exitStatus = -1;  // -1 when the process did not exit normally (a crash)
    std::string out;
};

// Standard error stays the test's own. The limit is far above any run's, for a run that hangs.
inline Run RunTexkiln(const std::vector<std::string>& args, testsupport::ChildOptions options = {}) {
    std::vector<std::string> arguments = {TEXKILN_EXE};
    arguments.insert(arguments.end(), args.begin(), args.end());
    // Started without arguments the program opens its window; never on the tester's display.
    options.environment["QT_QPA_PLATFORM"] = "offscreen";
    options.err = testsupport::ChildStream::kInherit;
    const testsupport::ChildResult result = testsupport::RunChild(arguments, options, std::chrono::minutes(5));
    if (result.timedOut) throw std::runtime_error("texkiln did not end within five minutes");
    return {result.status, result.out};
}

// The run's output with the temporary folder written as <T> and trace addresses as 0x<ADDR>.
inline std::string Masked(const std::string& out, const std::string& tempRoot) {
    std::string text = out;
    for (size_t at = text.find(tempRoot); at != std::string::npos; at = text.find(tempRoot, at + 3)) {
        text.replace(at, tempRoot.size(), "<T>");
    }
    return testsupport::WithoutAddresses(text);
}

// Every file of a folder in name order, one line each: "name SIZE bytes crc CRC-32".
inline std::string FileListing(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string bytes = testsupport::ReadFile(entry.path().string());
        char line[128];
        std::snprintf(line, sizeof line, " %zu bytes crc %08X\n", bytes.size(), Crc32(bytes.data(), bytes.size()));
        files[entry.path().filename().string()] = line;
    }
    std::string listing;
    for (const auto& [name, line] : files) listing += name + line;
    return listing;
}

// The lines of a text, without their line breaks.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

inline int FormatCodeOf(int32_t dxtType) {
    return dxtType == 1 ? kFormatDxt1 : dxtType == 3 ? kFormatDxt3 : kFormatDxt5;
}

// Reads a texture back; throws when the file is missing or malformed.
inline TextureFileContents ReadTexture(const std::string& path) {
    TextureFileContents contents;
    std::string error;
    if (!ReadTextureFile(path, &contents, &error)) throw std::runtime_error(path + ": " + error);
    return contents;
}

// Decoded RGBA of one level.
inline std::vector<uint8_t> DecodeLevel(const TextureFileContents& t, int level) {
    std::vector<uint8_t> rgba;
    const int32_t w = t.header.baseWidth >> level, h = t.header.baseHeight >> level;
    const auto& blocks = t.levels.at(static_cast<size_t>(level));
    if (!DecodeDxtLevel(blocks.data(), blocks.size(), w, h, FormatCodeOf(t.header.dxtType), &rgba)) {
        throw std::runtime_error("level does not decode");
    }
    return rgba;
}

// PSNR in dB over every byte of two pictures of one size; infinite when they are equal.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) throw std::runtime_error("pictures of different sizes");
    double squares = 0;
    for (size_t i = 0; i < a.size(); ++i) squares += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return squares == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(a.size()) / squares);
}

}  // namespace e2e
