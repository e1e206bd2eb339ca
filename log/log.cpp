/*
 * Collects one image's log as a list of pieces and keeps the two process-wide switches. Formatted
 * text goes from Log through LogV to Text, while direct text skips the formatting; both end in
 * Add, which stores the piece and then tells the listener. CurrentImageLogScope redirects the
 * current log for its lifetime.
 */
#include "log/log.h"

#include <cstdio>

namespace {

// The two process-wide switches (log.h says why); set and read on the job's thread only.
ImageLog* currentImageLog = nullptr;
bool escapeNames = false;

}  // namespace

void ImageLog::Log(LogColour colour, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(colour, format, args);
    va_end(args);
}

void ImageLog::LogV(LogColour colour, const char* format, va_list args) {
    char line[2048];
    va_list again;
    // The first vsnprintf uses up args, so the second pass for a long line needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(line, sizeof line, format, args);
    // The length excludes the terminating zero: 2047 characters still fit the buffer, 2048 take
    // the long path. A negative length, a formatting error, adds no piece.
    if (length >= 0 && static_cast<size_t>(length) < sizeof line) {
        Text(colour, std::string_view(line, static_cast<size_t>(length)));
    } else if (length >= 0) {
        // Long paths make long lines; they are written whole rather than cut.
        std::string longLine(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(longLine.data(), longLine.size(), format, again);
        longLine.pop_back();
        Text(colour, longLine);
    }
    va_end(again);
}

void ImageLog::Text(LogColour colour, std::string_view text) { Add(LogPiece{colour, false, std::string(text)}); }

void ImageLog::Direct(std::string_view text) { Add(LogPiece{kLogDefault, true, std::string(text)}); }

void ImageLog::Add(LogPiece piece) {
    pieces_.push_back(std::move(piece));
    if (listener_) listener_(pieces_.back());
}

bool ImageLog::LineOpen() const {
    return !pieces_.empty() && !pieces_.back().text.empty() && pieces_.back().text.back() != '\n';
}

ImageLog* CurrentImageLog() { return currentImageLog; }

CurrentImageLogScope::CurrentImageLogScope(ImageLog& log) : previous_(currentImageLog) { currentImageLog = &log; }

// Putting back the previous log, not null, lets scopes nest.
CurrentImageLogScope::~CurrentImageLogScope() { currentImageLog = previous_; }

void SetNameEscaping(bool on) { escapeNames = on; }

bool NameEscaping() { return escapeNames; }

std::string Shown(std::string_view name) {
    if (!escapeNames) return std::string(name);
    std::string shown;
    for (const char c : name) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, pass unchanged instead of
        // comparing as negative.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            shown += "\\x";
            // High digit first: byte 0x1B becomes \x1b.
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
        }
    }
    return shown;
}
