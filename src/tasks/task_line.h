#pragma once

#include "tasks/editor_values.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The fields of one task line as SplitTaskLine cuts them: name, minute list, hour list,
// weekday list, day-of-month list, last-run text, enabled text, address (index 0 to 7).
using TaskRecord = QStringList;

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

// The fields of a task line, cut at "|".
QStringList SplitTaskLine(QStringView line);

// The elements of a schedule list, cut at "," by the same rule.
QStringList splitScheduleList(QStringView text);

// Removes the code units U+0000 to U+0020 at both ends; other white space stays.
QString trimControlChars(QStringView text);

// The text before the first "|"; a line without "|" has the empty name key.
QString taskNameKey(QStringView line);

// The index of the first line whose name key equals name exactly (letter case significant).
std::optional<qsizetype> FindTaskLine(const QStringList &taskLines, QStringView name);

// The task line for the editor's values: trimmed name, minute list, trimmed hour, weekday and
// day lists, empty last-run text, "是" or "否", address as typed. Call after ValidateTask.
QString ComposeTaskLine(const EditorValues &values);
