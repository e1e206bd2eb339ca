// Runs the built texkiln (TEXKILN_EXE) with arguments and collects its standard output and exit
// status, and helpers to compare that output with golden text.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/container/texture_file.h"
#include "encoder/dxt_decode.h"
#include "encoder/encode_dxt.h"
#include "tests/support/text_masks.h"

namespace e2e {

struct Run {
    int exitStatus = -1;  // -1 when the process did not exit normally (a crash)
    std::string out;
};

inline Run RunTexkiln(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // Started without arguments the program opens its window; never on the tester's display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::vector<char*> argv;
        std::string exe = TEXKILN_EXE;
        argv.push_back(exe.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    Run run;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    return run;
}

// The run's output with the temporary folder written as <T> and trace addresses as 0x<ADDR>.
inline std::string Masked(const std::string& out, const std::string& tempRoot) {
    std::string text = out;
    for (size_t at = text.find(tempRoot); at != std::string::npos; at = text.find(tempRoot, at + 3)) {
        text.replace(at, tempRoot.size(), "<T>");
    }
    return testsupport::WithoutAddresses(text);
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

}  // namespace e2e
