// Test support: masks for what differs from run to run in the program's output, so that two runs
// (or a run and a recording) can be compared as text.
#pragma once

#include <cctype>
#include <string>

namespace testsupport {

// text with the hex digits that follow each marker replaced by replacement.
inline std::string MaskHexAfter(const std::string& text, const std::string& marker, const std::string& replacement) {
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, from)) {
        size_t end = at + marker.size();
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
        out += text.substr(from, at - from) + marker + replacement;
        from = end;
    }
    return out + text.substr(from);
}

// Trace lines show buffer addresses, which differ from process to process: "data at 0x<ADDR>".
inline std::string WithoutAddresses(const std::string& text) { return MaskHexAfter(text, "data at 0x", "<ADDR>"); }

}  // namespace testsupport
