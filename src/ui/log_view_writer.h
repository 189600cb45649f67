#pragma once

#include <QObject>
#include <QTextCursor>
#include <QTextFormat>

class QPlainTextEdit;

// Writes lines to a read-only plain-text log view that follows its newest line.
//
// Laying out and shaping a line costs far more than putting it into the document, and a
// worker that hands a line over waits for the append. So a handed-over line goes into the
// view's document at once, in order, within the view's line limit, and the caller is let go;
// layout, the scroll to the newest line and the paint follow together once the paint step
// has passed. Until then the view is not repainted.
class LogViewWriter : public QObject {
public:
    // The view keeps its own maximumBlockCount as the line limit.
    LogViewWriter(QPlainTextEdit *view, int paintDelayMs);
    ~LogViewWriter() override;

    LogViewWriter(const LogViewWriter &) = delete;
    LogViewWriter &operator=(const LogViewWriter &) = delete;

    // Appends, lays out and scrolls to the line at once (after any lines still pending).
    void appendNow(const QString &line);
    // Puts the line into the document at once; its layout and the scroll follow with the paint.
    void appendDeferred(const QString &line);
    // Lays out the pending lines and scrolls to the newest one now.
    void flush();

private:
    void deferPaint();
    void scrollToNewest();
    void dropOldestBeyondLimit();

    QPlainTextEdit *m_view;
    int m_paintDelayMs;
    bool m_paintDeferred = false;
    // Holds an edit block open while lines are pending: the document takes each line at once
    // and tells its layout about all of them when the block ends.
    QTextCursor m_pending;
    QTextBlockFormat m_pendingBlockFormat;
    QTextCharFormat m_pendingCharFormat;
};
