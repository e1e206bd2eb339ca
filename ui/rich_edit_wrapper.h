// RichEditWrapper: the dialog's coloured log pane. It attaches to a QTextEdit (made read-only, no
// wrapping) and appends lines to its end, each with an optional time stamp ("%a %b %d %H:%M:%S "),
// bold type and a LogColour (0x00BBGGRR). Colour 0 with bold off applies no format of its own: the
// text takes the format at the insertion point, that is, of the text before it. After each append
// the view scrolls down by the height the text grew, so a view left at the end stays there and one
// the user scrolled elsewhere keeps its distance from the end.
//
// Append may be called from any thread. A call from another thread is carried to the thread that
// owns the wrapper and waits there until the text is in the pane, so that thread must keep
// processing events while others append (DrainPendingAppends serves them without running a
// general event loop). The pane itself is touched only on the owning thread, under appendLock.
// Appends before Attach or after the pane is destroyed have no effect. An append must not be made
// from inside another (a slot of the pane's document signals, say): the lock is not re-entrant.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTextEdit>
#include <atomic>
#include <string>

#include "log/log.h"

class RichEditWrapper : public QObject {
    Q_OBJECT
public:
    RichEditWrapper() = default;

    void Attach(QTextEdit* control);

    void Append(const std::string& text, bool withTimestamp, bool bold, LogColour colour);
    // printf-style into at most 4095 characters, then Append(text, withTimestamp, false, 0).
    void AppendFormatted(bool withTimestamp, const char* format, ...) __attribute__((format(printf, 3, 4)));

    // On the owning thread: runs the appends that other threads are waiting on, and nothing else.
    void DrainPendingAppends();

    QTextEdit* control() const { return control_.data(); }

private:
    void AppendHere(const std::string& line, bool bold, LogColour colour);

    QPointer<QTextEdit> control_;
    std::atomic<int> appendLock{0};
    // Height of the document at the end of the previous append, in pixels.
    double lastDocumentHeight = 0;
};

// "%a %b %d %H:%M:%S " of the current local time, or empty if the local time is not available.
std::string LogTimeStamp();

// The text colour of a LogColour (its low byte is red, the next green, then blue).
QColor LogColourToQColor(LogColour colour);
