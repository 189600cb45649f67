#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Cuts text into pieces at a separator: each separator closes a piece (possibly empty); the
// text after the last separator is a piece only when it is not empty, so the empty text
// has no pieces and "a|b|" has two. Visits the pieces one at a time without copying.
class PieceCutter {
public:
    PieceCutter(QStringView text, char16_t separator) : m_text(text), m_separator(separator) { }

    // The next piece, or false when there is none left.
    bool next(QStringView &piece)
    {
        const qsizetype size = m_text.size();
        if (m_pos >= size)
            return false;
        // A plain scan: pieces are short, and a library search costs more to set up than it saves.
        const QChar *data = m_text.data();
        qsizetype end = m_pos;
        while (end < size && data[end].unicode() != m_separator)
            ++end;
        piece = QStringView(data + m_pos, end - m_pos);
        m_pos = end + 1;
        return true;
    }

private:
    QStringView m_text;
    char16_t m_separator;
    qsizetype m_pos = 0;
};

// Every piece of the text as PieceCutter cuts it, copied.
QStringList cutPieces(QStringView text, char16_t separator);

// The elements of a schedule list, cut at ",".
QStringList splitScheduleList(QStringView text);

// The elements exactly as typed, each passing the integer test, without repeats (letter case
// ignored: $ff and $FF are one element, 5 and 05 are two), in ascending order of value with
// equal values in typed order, joined by ",". The empty text stays empty. An element that is
// not an integer raises AppError with the whole text followed by "   中,包含非数字".
QString NormalizeNumberList(const QString &text);
