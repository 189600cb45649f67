#include "scheduler/last_run_stamps.h"

using namespace Qt::StringLiterals;

QString LastRunRegister::lookup(const QString &name) const
{
    const auto found = m_index.constFind(name.toCaseFolded());
    return found != m_index.cend() ? m_entries.at(*found).stamp : QString();
}

void LastRunRegister::store(const QString &name, const QString &stamp)
{
    const QString key = name.toCaseFolded();
    const auto found = m_index.constFind(key);
    if (found != m_index.cend()) {
        m_entries[*found] = {name, stamp};
        return;
    }
    m_index.insert(key, m_entries.size());
    m_entries.append({name, stamp});
}

QString LastRunRegister::text() const
{
    QString result;
    for (const Entry &entry : m_entries)
        result += entry.name + u'=' + entry.stamp + u"\r\n"_s;
    return result;
}

void LastRunRegister::clear()
{
    m_entries.clear();
    m_index.clear();
}
