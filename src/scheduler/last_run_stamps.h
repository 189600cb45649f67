#pragma once

#include "core/locale_codec.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// The register of the minute in which each task name last ran. Names are compared without
// regard to letter case; entries are never removed and keep their order.
//
// Entries are held as (name, stamp) pairs rather than as "name=stamp" texts, so a name that
// itself contains "=" is found like any other and still runs once per minute. The text form
// is "name=stamp" per entry all the same.
//
// The trace writes the whole text for every task run, so the text and its bytes in the code
// page are kept up to date with each store rather than built for each record: a store changes
// one entry's part, in place when its length stays.
class LastRunRegister {
public:
    // The code page of encodedText(); empty: the locale's, the trace file's (asked at the first
    // store, not when a process-wide register is made).
    explicit LastRunRegister(QByteArray codePage = {});

    // The stamp stored under the name, or the empty text.
    QString lookup(const QString &name) const;
    // Replaces the first entry found for the name, or appends one.
    void store(const QString &name, const QString &stamp);
    // Every entry as name "=" stamp, each followed by CR LF.
    const QString &text() const { return m_text; }
    // text() in the code page, as encodeInCodePage() (or encodeLocaleText()) makes it.
    const QByteArray &encodedText() const { return m_encodedText; }
    qsizetype size() const { return m_entries.size(); }
    void clear();

private:
    struct Entry {
        QString name;
        QString stamp;
        // Where its part of text() and encodedText() begins, and how long it is.
        qsizetype textAt = 0;
        qsizetype textLength = 0;
        qsizetype bytesAt = 0;
        qsizetype bytesLength = 0;
    };

    QByteArray encode(const QString &part) const;
    void appendPart(Entry &entry);
    void rebuildText();

    QByteArray m_codePage;
    QList<Entry> m_entries;
    // Entry position by case-folded name: a cycle over thousands of due tasks looks each one
    // up, and a scan of the whole register for every lookup grows with its square.
    QHash<QString, qsizetype> m_index;
    QString m_text;
    QByteArray m_encodedText;
};
