// Test support: Debian's Chromium, headless, on a page of the file system. Each call starts its own
// browser with a fresh profile folder (removed afterwards) and nothing that reaches the network;
// the sandbox is off only when the tests run as root, where Chromium refuses it.
#pragma once

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace testsupport {

constexpr const char* kChromium = "/usr/bin/chromium";

inline std::string RunChromium(const std::vector<std::string>& extra, const std::string& url) {
    TempDir profile;
    std::vector<std::string> args = {kChromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile.str()};
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    const ChildResult result = RunChild(args, {}, std::chrono::minutes(1));
    if (result.timedOut || !result.exited || result.status != 0) {
        throw std::runtime_error("chromium failed on " + url + ": " + result.err);
    }
    return result.out;
}

// The page's DOM once it has loaded and its scripts have run.
inline std::string DumpDom(const std::string& url) { return RunChromium({"--dump-dom"}, url); }
// The same in a window of that size.
inline std::string DumpDom(const std::string& url, int width, int height) {
    return RunChromium({"--dump-dom", "--window-size=" + std::to_string(width) + "," + std::to_string(height)}, url);
}

// A PNG picture of the page at png.
inline void Screenshot(const std::string& url, const std::string& png, int width, int height) {
    RunChromium({"--screenshot=" + png, "--window-size=" + std::to_string(width) + "," + std::to_string(height)}, url);
}

}  // namespace testsupport
