// ConsoleStatus: a run's log on standard output. Every piece is written as it is, direct or not
// (nothing added), and standard output is flushed after each report, so a person watching sees
// each line when the run has it. With colour (--color), each log text of a colour of the log's own
// is wrapped in the terminal's colour codes, its line break left outside them; captured output
// (no colour) keeps its bytes.
#pragma once

#include <string>

#include "run/run_status.h"

class ConsoleStatus final : public RunStatus {
public:
    explicit ConsoleStatus(bool colour = false) : colour_(colour) {}

    void RunLine(const LogPiece& piece) override;
    void ImagePieces(const ImageTask& task, std::span<const LogPiece> pieces) override;

private:
    void Print(std::span<const LogPiece> pieces);

    bool colour_;
    std::string coloured_;
};

// The terminal's colour code for a log colour ("\x1b[31m"); empty for the default colour.
const char* TerminalColour(LogColour colour);
