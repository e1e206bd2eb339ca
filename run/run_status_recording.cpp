/*
 * Turns each report of a run into an event appended to one list, so that a whole sequence can be
 * compared at once. Pieces and Text keep nothing of their own but gather from that list on each
 * call. The summary is stored beside the list, since its event carries no numbers. Clear resets
 * both and leaves onPiece set.
 */
#include "run/run_status_recording.h"

void RecordingStatus::Shown(Kind kind, size_t index, const LogPiece& piece) {
    // The outcome is filler equal to Event's default, so an expected event may leave it out.
    events.push_back(Event{kind, index, ImageOutcome::Error, piece});
    // The event is stored first, so a callback that reads events already finds its piece there.
    if (onPiece) onPiece(piece);
}

void RecordingStatus::RunLine(const LogPiece& piece) { Shown(Kind::RunLine, 0, piece); }

void RecordingStatus::ImagePieces(const ImageTask& task, std::span<const LogPiece> pieces) {
    for (const LogPiece& piece : pieces) Shown(Kind::ImagePieces, task.index, piece);
}

void RecordingStatus::RunStarted(size_t images) { events.push_back(Event{Kind::RunStarted, images}); }

void RecordingStatus::ImageStarted(const ImageTask& task) { events.push_back(Event{Kind::ImageStarted, task.index}); }

void RecordingStatus::ImageFinished(const ImageTask& task, ImageOutcome outcome) {
    events.push_back(Event{Kind::ImageFinished, task.index, outcome});
}

void RecordingStatus::RunFinished(const RunSummary& finished) {
    events.push_back(Event{Kind::RunFinished});
    summary = finished;
}

std::vector<LogPiece> RecordingStatus::Pieces() const {
    std::vector<LogPiece> pieces;
    for (const Event& event : events) {
        if (event.kind == Kind::RunLine || event.kind == Kind::ImagePieces) pieces.push_back(event.piece);
    }
    return pieces;
}

std::string RecordingStatus::Text() const {
    std::string text;
    for (const LogPiece& piece : Pieces()) text += piece.text;
    return text;
}

void RecordingStatus::Clear() {
    events.clear();
    summary.reset();
}

std::ostream& operator<<(std::ostream& os, const RecordingStatus::Event& event) {
    // Indexed by the enum's value: the names must keep the order of Kind.
    static constexpr const char* kKinds[] = {"RunLine", "RunStarted", "ImageStarted", "ImagePieces", "ImageFinished",
                                             "RunFinished"};
    os << kKinds[static_cast<int>(event.kind)] << " " << event.index;
    if (event.kind == RecordingStatus::Kind::ImageFinished) os << " outcome " << static_cast<int>(event.outcome);
    if (!event.piece.text.empty()) {
        os << " {" << event.piece.colour << (event.piece.direct ? ", direct" : "") << ", \"" << event.piece.text << "\"}";
    }
    return os;
}
