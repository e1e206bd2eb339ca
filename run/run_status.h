// RunStatus: everything a run shows, and how far it has got, reported to one place. The job
// (batch_converter.h) and the run plan (run_plan.h) call it on the job's thread, in this order:
// RunLine for the job's own lines before the images (rules file, folders); RunStarted once the
// images are listed; per image ImageStarted when its tests begin (it no longer waits for an earlier
// image) and ImageFinished once when it is over, in the order images end; ImagePieces with an image's
// pieces, images in list order, each as soon as every image before it is over (the oldest image's
// pieces as they come); RunLine for the run's closing lines (interruption, texture cache); then
// RunFinished. A job that could not start reports its lines only. Pieces are shown in the order
// they are reported; a direct piece is text the image layer printed, meant for standard output.
// ConsoleStatus (run_status_console.h) prints, WindowStatus (ui/window_status.h) fills the
// dialog's log view, RecordingStatus (run_status_recording.h) keeps the calls for tests.
#pragma once

#include <cstddef>
#include <span>

#include "log/log.h"
#include "pipeline/image_task.h"

struct RunSummary;

class RunStatus {
public:
    virtual ~RunStatus() = default;

    virtual void RunLine(const LogPiece& piece) = 0;
    virtual void ImagePieces(const ImageTask& task, std::span<const LogPiece> pieces) = 0;

    // What a live view of the run needs besides the log; a log alone ignores them.
    virtual void RunStarted(size_t images) { (void)images; }
    virtual void ImageStarted(const ImageTask& task) { (void)task; }
    // Abandoned when an interrupt gave the image up.
    virtual void ImageFinished(const ImageTask& task, ImageOutcome outcome) { (void)task, (void)outcome; }
    virtual void RunFinished(const RunSummary& summary) { (void)summary; }
};
