#pragma once

#include <QHash>
#include <QList>
#include <QString>

// The register of the minute in which each task name last ran. Names are compared without
// regard to letter case; entries are never removed and keep their order.
//
// Entries are held as (name, stamp) pairs rather than as "name=stamp" texts, so a name that
// itself contains "=" is found like any other and still runs once per minute. The text form
// is "name=stamp" per entry all the same.
class LastRunRegister {
public:
    // The stamp stored under the name, or the empty text.
    QString lookup(const QString &name) const;
    // Replaces the first entry found for the name, or appends one.
    void store(const QString &name, const QString &stamp);
    // Every entry as name "=" stamp, each followed by CR LF.
    QString text() const;
    qsizetype size() const { return m_entries.size(); }
    void clear();

private:
    struct Entry {
        QString name;
        QString stamp;
    };

    QList<Entry> m_entries;
    // Entry position by case-folded name: a cycle over thousands of due tasks looks each one
    // up, and a scan of the whole register for every lookup grows with its square.
    QHash<QString, qsizetype> m_index;
};
