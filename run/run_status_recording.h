// RecordingStatus: a run's reports kept as values, for tests to compare. Each call is one event,
// each piece of an ImagePieces call one event of its own, so the events do not depend on how pieces
// were grouped on their way. onPiece, when set, sees each piece as it is reported (a test may stop
// the run there).
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "run/run_plan.h"
#include "run/run_status.h"

class RecordingStatus final : public RunStatus {
public:
    enum class Kind { RunLine, RunStarted, ImageStarted, ImagePieces, ImageFinished, RunFinished };
    struct Event {
        Kind kind = Kind::RunLine;
        size_t index = 0;  // image events: the image's place in the list; RunStarted: the image count
        ImageOutcome outcome = ImageOutcome::Error;  // ImageFinished
        LogPiece piece{};                            // RunLine, ImagePieces
        bool operator==(const Event&) const = default;
    };

    void RunLine(const LogPiece& piece) override;
    void ImagePieces(const ImageTask& task, std::span<const LogPiece> pieces) override;
    void RunStarted(size_t images) override;
    void ImageStarted(const ImageTask& task) override;
    void ImageFinished(const ImageTask& task, ImageOutcome outcome) override;
    void RunFinished(const RunSummary& summary) override;

    // Every piece shown, in order, and their texts one after another (what standard output shows).
    std::vector<LogPiece> Pieces() const;
    std::string Text() const;
    void Clear();

    std::vector<Event> events;
    std::optional<RunSummary> summary;  // from RunFinished
    std::function<void(const LogPiece&)> onPiece;

private:
    void Shown(Kind kind, size_t index, const LogPiece& piece);
};

std::ostream& operator<<(std::ostream& os, const RecordingStatus::Event& event);
