// Test support: a crash report as it arrives on standard output, taken apart into the texts
// between its marker lines.
#pragma once

#include <string>
#include <vector>

namespace crashtest {

struct EchoedReport {
    bool wellFormed = false;           // nothing but marker-framed pieces
    std::vector<std::string> pieces;   // the text of each ReportPrintf call
    std::string text;                  // all pieces joined: what the dialog shows
};

inline EchoedReport SplitEcho(const std::string& out) {
    static const std::string start = "<< Exception Start >>\n";
    static const std::string end = "<< Exception End >>\n";
    EchoedReport report;
    size_t at = 0;
    while (at < out.size()) {
        if (out.compare(at, start.size(), start) != 0) return report;
        const size_t close = out.find(end, at + start.size());
        if (close == std::string::npos) return report;
        report.pieces.push_back(out.substr(at + start.size(), close - at - start.size()));
        report.text += report.pieces.back();
        at = close + end.size();
    }
    report.wellFormed = true;
    return report;
}

// The report's lines, each without its "\r\n".
inline std::vector<std::string> ReportLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t end; (end = text.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
        lines.push_back(text.substr(begin, end - begin));
    }
    if (begin < text.size()) lines.push_back(text.substr(begin));
    return lines;
}

inline size_t Occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

}  // namespace crashtest
