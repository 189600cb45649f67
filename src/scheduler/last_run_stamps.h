#pragma once

#include "core/locale_codec.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <mutex>
#include <utility>
#include <vector>

// The register of the minute in which each task name last ran. Names are compared without
// regard to letter case; entries are never removed and keep their order.
//
// Entries are held as (name, stamp) pairs rather than as "name=stamp" texts, so a name that
// itself contains "=" is found like any other and still runs once per minute. The text form
// is "name=stamp" per entry all the same.
//
// The trace writes the whole text for every task run, so the text is kept up to date with each
// store rather than built for each record: a store changes one entry's part, in place when its
// length stays. Its bytes in the code page are kept the same way, but only from the first call
// of encodedText() on: with the trace off nobody reads them, and a store then encodes nothing.
//
// Threads: one thread (the scheduler worker) stores and clears, and reads with lookup(), text()
// and encodedText() without a lock. Any other thread reads with lookupShared() only, which takes
// the lock that store() and clear() hold while they change the entries.
class LastRunRegister {
public:
    // The code page of encodedText(); empty: the locale's, the trace file's (asked at the first
    // call of encodedText(), not when a process-wide register is made).
    explicit LastRunRegister(QByteArray codePage = {});

    // The stamp stored under the name, or the empty text. On the storing thread only.
    QString lookup(const QString &name) const;
    // lookup() from any other thread while the storing thread stores.
    QString lookupShared(const QString &name) const;
    // Replaces the first entry found for the name, or appends one.
    void store(const QString &name, const QString &stamp);
    // Every entry as name "=" stamp, each followed by CR LF.
    const QString &text() const { return m_text; }
    // text() in the code page, as encodeInCodePage() (or encodeLocaleText()) makes it.
    // On the storing thread only: the first call builds it.
    const QByteArray &encodedText() const;
    qsizetype size() const { return m_entries.size(); }
    void clear();

private:
    struct Entry {
        QString name;
        QString stamp;
        // Where its part of text() begins, and how long it is.
        qsizetype textAt = 0;
        qsizetype textLength = 0;
    };
    // encodedText() and where each entry's part of it begins and how long it is, by entry.
    // Apart from the entries, so the first encodedText() writes nothing lookupShared() reads.
    struct Encoded {
        bool kept = false; // encodedText() has been asked for: every store keeps it
        QByteArray bytes;
        std::vector<std::pair<qsizetype, qsizetype>> parts;
    };

    QByteArray encode(const QString &part) const;
    void appendPart(Entry &entry);
    void appendBytes(const Entry &entry) const;
    void rebuildText();
    void rebuildBytes() const;

    QByteArray m_codePage;
    QList<Entry> m_entries;
    // Entry position by case-folded name: a cycle over thousands of due tasks looks each one
    // up, and a scan of the whole register for every lookup grows with its square.
    QHash<QString, qsizetype> m_index;
    QString m_text;
    mutable Encoded m_encoded;
    // Held by store() and clear() while they change m_entries and m_index, and by lookupShared().
    mutable std::mutex m_lock;
};
