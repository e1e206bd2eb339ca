// WindowStatus: a run's log in the dialog's log view. Each log text is appended as it is, in its
// colour, without time stamp or bold; text the image layer printed (direct) goes to standard
// output instead, flushed before the next log text and at the end of each report, so a person
// watching both sees them in the run's order. Called on the job's thread: the view carries each
// append to its own thread (rich_edit_wrapper.h).
#pragma once

#include "run/run_status.h"
#include "ui/rich_edit_wrapper.h"

class WindowStatus final : public RunStatus {
public:
    explicit WindowStatus(RichEditWrapper& logView) : logView_(logView) {}

    void RunLine(const LogPiece& piece) override;
    void ImagePieces(const ImageTask& task, std::span<const LogPiece> pieces) override;

private:
    void Show(std::span<const LogPiece> pieces);

    RichEditWrapper& logView_;
};
