// ConsoleStatus: a run's log on standard output. Every piece is written as it is, direct or not
// (no colour codes, nothing added), and standard output is flushed after each report, so a person
// watching sees each line when the run has it.
#pragma once

#include "run/run_status.h"

class ConsoleStatus final : public RunStatus {
public:
    void RunLine(const LogPiece& piece) override;
    void ImagePieces(const ImageTask& task, std::span<const LogPiece> pieces) override;
};
