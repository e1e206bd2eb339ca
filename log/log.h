// Log colours (COLORREF, 0x00BBGGRR), a log as a value, and names as the log shows them.
// Everything an image's turn writes (progress line, decisions, traces, library errors, what the
// image layer prints) is a LogPiece of that image's ImageLog; where pieces are shown is for the
// log's owner to decide. Two things stay process-wide, because the code that writes reaches them
// through no caller it could be handed them by: the log that library error hooks and the image
// layer's printing write to (C callbacks with no context), and whether names are escaped (read
// wherever a name is logged, deep in the loaders and the builder).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using LogColour = uint32_t;

constexpr LogColour kLogDefault = 0x00000000;
constexpr LogColour kLogRed = 0x000000FF;     // RGB(255, 0, 0): failures
constexpr LogColour kLogGreen = 0x0020E020;   // RGB(32, 224, 32): up to date, done
constexpr LogColour kLogYellow = 0x0028C8C8;  // RGB(200, 200, 40): ruled out, warnings
constexpr LogColour kLogBlue = 0x00C82020;    // RGB(32, 32, 200): rule comments

// One text as it was produced: a log text with its colour, or text the image layer printed for
// the user (direct), which belongs on standard output wherever log texts are shown.
struct LogPiece {
    LogColour colour = kLogDefault;
    bool direct = false;
    std::string text;
    bool operator==(const LogPiece&) const = default;
};

// The pieces of one image's log, in order. A listener, when set, sees each piece as it is added
// (a worker sends them on at once, so a crash loses none).
class ImageLog {
public:
    using Listener = std::function<void(const LogPiece&)>;

    // printf-style, nothing added; a text without "\n" is continued by the next.
    void Log(LogColour colour, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void LogV(LogColour colour, const char* format, va_list args);
    // Text as it is, never as a format.
    void Text(LogColour colour, std::string_view text);
    void Direct(std::string_view text);
    void Add(LogPiece piece);

    void SetListener(Listener listener) { listener_ = std::move(listener); }
    const std::vector<LogPiece>& Pieces() const { return pieces_; }
    std::vector<LogPiece> Take() { return std::move(pieces_); }
    bool LineOpen() const;  // the last text does not end its line

private:
    std::vector<LogPiece> pieces_;
    Listener listener_;
};

// Process-wide: the log of the image being treated in this process, which library error texts and
// what the image layer prints reach. Set for the scope of one image's turn.
ImageLog* CurrentImageLog();
class CurrentImageLogScope {
public:
    explicit CurrentImageLogScope(ImageLog& log);
    ~CurrentImageLogScope();
    CurrentImageLogScope(const CurrentImageLogScope&) = delete;
    CurrentImageLogScope& operator=(const CurrentImageLogScope&) = delete;

private:
    ImageLog* previous_;
};

// Process-wide: names and paths as the log shows them. While escaping is on (the run's standard
// output is a terminal) control characters are written \n, \t, \r or \xHH, so a file name cannot
// move the cursor or recolour the terminal; otherwise a name is shown byte for byte.
void SetNameEscaping(bool on);
bool NameEscaping();
std::string Shown(std::string_view name);
