/*
 * Log lines meet here on the thread that owns the wrapper: Append builds the text on the caller's
 * thread, then runs AppendHere directly or posts it and blocks until it has run. An owning thread
 * that waits for a logging worker has to call DrainPendingAppends meanwhile, or both wait forever.
 * AppendHere does the inserting and keeps the document height from one append to the next to work
 * out how far to scroll.
 */
#include "ui/rich_edit_wrapper.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QScrollBar>
#include <QTextCursor>
#include <QThread>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <thread>

std::string LogTimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return {};
    char buffer[256];
    size_t length = std::strftime(buffer, sizeof buffer, "%a %b %d %H:%M:%S ", &local);
    return std::string(buffer, length);
}

QColor LogColourToQColor(LogColour colour) {
    // For example 0x000080FF gives red 255, green 128 and blue 0.
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

void RichEditWrapper::Attach(QTextEdit* control) {
    control_ = control;
    control->setReadOnly(true);
    control->setLineWrapMode(QTextEdit::NoWrap);
    control->setUndoRedoEnabled(false);
    control->setAcceptRichText(false);
    lastDocumentHeight = 0;
}

void RichEditWrapper::Append(const std::string& text, bool withTimestamp, bool bold, LogColour colour) {
    std::string line = withTimestamp ? LogTimeStamp() + text : text;
    // A blocking queued call to the calling thread itself would deadlock, so the owner appends
    // directly.
    if (QThread::currentThread() == thread()) {
        AppendHere(line, bold, colour);
        return;
    }
    // The owning thread runs the append while this one waits.
    QMetaObject::invokeMethod(
        this, [this, &line, bold, colour] { AppendHere(line, bold, colour); }, Qt::BlockingQueuedConnection);
}

void RichEditWrapper::AppendFormatted(bool withTimestamp, const char* format, ...) {
    char buffer[4096];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length < 0) return;
    Append(buffer, withTimestamp, false, kLogDefault);
}

void RichEditWrapper::DrainPendingAppends() {
    // The blocked calls wait as MetaCall events posted to this object, so this filter leaves
    // paints, clicks and timers undelivered.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void RichEditWrapper::AppendHere(const std::string& line, bool bold, LogColour colour) {
    int expected = 0;
    while (!appendLock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        // A failed exchange puts the value it found into expected; without the reset the next try
        // would match a held lock.
        expected = 0;
        std::this_thread::yield();
    }
    if (QTextEdit* edit = control_.data(); edit && !line.empty()) {
        QTextDocument* document = edit->document();
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::End);
        QString inserted = QString::fromStdString(line);
        if (bold || colour != kLogDefault) {
            // Only weight, underline and colour change; the rest comes from the insertion point.
            QTextCharFormat format = cursor.charFormat();
            format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
            format.setFontUnderline(false);
            format.setForeground(LogColourToQColor(colour));
            cursor.insertText(inserted, format);
        } else {
            cursor.insertText(inserted);
        }
        double height = document->documentLayout()->documentSize().height();
        QScrollBar* bar = edit->verticalScrollBar();
        // Growth is rounded to whole pixels: from 100 to 115.6 is 15.6, so the bar moves 16; it
        // clamps the result to its range.
        bar->setValue(bar->value() + static_cast<int>(height - lastDocumentHeight + 0.5));
        lastDocumentHeight = height;
    }
    appendLock.store(0, std::memory_order_release);
}
