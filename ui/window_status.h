// WindowStatus: a run's log in the dialog's log view. Each log text is appended as it is, in its
// colour, without time stamp or bold; text the image layer printed (direct) goes to standard
// output instead, flushed before the next log text and at the end of each report, so a person
// watching both sees them in the run's order. Called on the job's thread: the view carries each
// append to its own thread (rich_edit_wrapper.h). With a progress, it counts the images listed,
// those over and the errors among them, for the dialog's progress bar to read on its own thread.
#pragma once

#include <atomic>
#include <cstddef>

#include "run/run_status.h"
#include "ui/rich_edit_wrapper.h"

// Over every pass of a run.
struct WindowProgress {
    std::atomic<size_t> listed{0}, done{0}, errors{0};
};

class WindowStatus final : public RunStatus {
public:
    explicit WindowStatus(RichEditWrapper& logView, WindowProgress* progress = nullptr)
        : logView_(logView), progress_(progress) {}

    void RunLine(const LogPiece& piece) override;
    void ImagePieces(const ImageTask& task, std::span<const LogPiece> pieces) override;
    void RunStarted(size_t images) override;
    void ImageFinished(const ImageTask& task, ImageOutcome outcome) override;

private:
    void Show(std::span<const LogPiece> pieces);

    RichEditWrapper& logView_;
    WindowProgress* progress_;
};
