#include "ui/log_view_writer.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <utility>

LogViewWriter::LogViewWriter(QPlainTextEdit *view, int paintDelayMs) : m_view(view), m_paintDelayMs(paintDelayMs) { }

LogViewWriter::~LogViewWriter()
{
    flush();
}

void LogViewWriter::appendNow(const QString &line)
{
    flush();
    deferPaint();
    m_view->appendPlainText(line);
    scrollToNewest();
}

void LogViewWriter::appendDeferred(const QString &line)
{
    deferPaint();
    QTextDocument *document = m_view->document();
    if (m_pending.isNull()) {
        m_pending = QTextCursor(document);
        m_pending.beginEditBlock();
        // As the view's own append does: each line a new block in the formats of the view's
        // cursor. Taken once for the lines of a paint step: nothing changes them in between.
        const QTextCursor viewCursor = m_view->textCursor();
        m_pendingBlockFormat = viewCursor.blockFormat();
        m_pendingCharFormat = viewCursor.charFormat();
    }
    // The cursor is put at the end by position: a move by QTextCursor::End would lay the block
    // it starts from out at once, which is the very cost this writer defers.
    m_pending.setPosition(document->characterCount() - 1);
    if (!document->isEmpty())
        m_pending.insertBlock(m_pendingBlockFormat, m_pendingCharFormat);
    m_pending.insertText(line, m_pendingCharFormat);
    dropOldestBeyondLimit();
}

void LogViewWriter::flush()
{
    if (m_pending.isNull())
        return;
    QTextCursor pending = std::exchange(m_pending, QTextCursor());
    pending.endEditBlock();
    scrollToNewest();
}

void LogViewWriter::deferPaint()
{
    // Painting the view for every line of a burst would cost far more than the appends: it is
    // repainted a moment after the first line of a burst instead.
    if (m_paintDeferred)
        return;
    m_paintDeferred = true;
    m_view->setUpdatesEnabled(false);
    QTimer::singleShot(m_paintDelayMs, this, [this] {
        flush();
        m_paintDeferred = false;
        m_view->setUpdatesEnabled(true);
    });
}

void LogViewWriter::scrollToNewest()
{
    QScrollBar *bar = m_view->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void LogViewWriter::dropOldestBeyondLimit()
{
    // The document itself trims only when the edit block ends; the limit holds at every append.
    QTextDocument *document = m_view->document();
    const int limit = document->maximumBlockCount();
    while (limit > 0 && document->blockCount() > limit) {
        QTextCursor oldest(document);
        oldest.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        oldest.removeSelectedText();
    }
}
