#include "last_run_stamps.h"

using namespace Qt::StringLiterals;

const LastRunRegister::Entry *LastRunRegister::find(const QString &name) const
{
    for (const Entry &entry : m_entries) {
        if (entry.name.compare(name, Qt::CaseInsensitive) == 0)
            return &entry;
    }
    return nullptr;
}

QString LastRunRegister::lookup(const QString &name) const
{
    const Entry *entry = find(name);
    return entry != nullptr ? entry->stamp : QString();
}

void LastRunRegister::store(const QString &name, const QString &stamp)
{
    if (const Entry *entry = find(name)) {
        Entry &stored = m_entries[entry - m_entries.constData()];
        stored.name = name;
        stored.stamp = stamp;
        return;
    }
    m_entries.append({name, stamp});
}

QString LastRunRegister::text() const
{
    QString result;
    for (const Entry &entry : m_entries)
        result += entry.name + u'=' + entry.stamp + u"\r\n"_s;
    return result;
}
