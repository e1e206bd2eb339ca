// Fixtures for runs in worker processes: a source tree that exercises every kind of log text (the
// bundled example tree, whose rules trace, comment, preview, refuse and skip, plus a broken PIC
// file that writes straight to standard output, images with the same texture path and a few
// more pictures so that several workers overlap), and helpers to run a program and compare trees.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fixture_images.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_masks.h"

namespace parallel_test {

namespace fs = std::filesystem;

inline const std::string kSource = TEXKILN_SOURCE_DIR;
inline const std::string kRules = kSource + "/examples/KVNDXTOptions.cfg";

// The example tree below folder, with the additions named above.
inline void WriteMixedTree(const std::string& folder) {
    fs::copy(kSource + "/examples/input", folder, fs::copy_options::recursive);
    const std::string hero = testsupport::ReadFile(kSource + "/examples/input/hero.pic");
    testsupport::WriteFile(folder + "/cut.pic", hero.substr(0, 120));
    // Same base name as rock.tga: without the hierarchy both write rock.dxtkvn, this one last.
    fixtures::WriteTga(folder + "/zz/rock.tga", 64, 64, 3, fixtures::Checker(4));
    // Twins one after the other, the first slow to build: the second's texture must win.
    fixtures::WriteTga(folder + "/twins/a/twin.tga", 128, 128, 4, fixtures::GradedAlpha(128));
    fixtures::WriteTga(folder + "/twins/b/twin.tga", 8, 8, 3, fixtures::Checker(2));
    for (int i = 0; i < 10; ++i) {
        const int side = 32 << (i % 3);
        fixtures::WriteTga(folder + "/more/pic" + std::to_string(i) + ".tga", side, side, i % 2 ? 4 : 3,
                           i % 2 ? fixtures::GradedAlpha(side) : fixtures::Checker(1 + i));
    }
}

// What the sanitizer build's own handlers must leave to the crash reporter.
inline std::map<std::string, std::string> ProgramEnvironment() {
    return {{"ASAN_OPTIONS", "detect_leaks=1:handle_segv=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:handle_sigbus=0"},
            {"QT_QPA_PLATFORM", "offscreen"}};
}

inline testsupport::ChildResult RunProgram(const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program);
    return testsupport::RunChild(arguments, testsupport::WithEnvironment(ProgramEnvironment()), std::chrono::seconds(120));
}

// Text with every occurrence of from written as to.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

using testsupport::WithoutAddresses;

// Every file below folder: its path relative to folder and its bytes.
inline std::map<std::string, std::string> FilesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        files[fs::relative(entry.path(), folder).string()] = testsupport::ReadFile(entry.path().string());
    }
    return files;
}

// Standard output goes to a file while this lives.
class OutputToFile {
public:
    explicit OutputToFile(const std::string& path) : path_(path) {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
    }
    ~OutputToFile() { Restore(); }
    std::string Text() {
        Restore();
        return testsupport::ReadFile(path_);
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

}  // namespace parallel_test
