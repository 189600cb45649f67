#include "scheduler/last_run_stamps.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace {

QString partOf(const QString &name, const QString &stamp)
{
    return name + u'=' + stamp + u"\r\n"_s;
}

} // namespace

LastRunRegister::LastRunRegister(QByteArray codePage) : m_codePage(std::move(codePage)) { }

QString LastRunRegister::lookup(const QString &name) const
{
    const auto found = m_index.constFind(name.toCaseFolded());
    return found != m_index.cend() ? m_entries.at(*found).stamp : QString();
}

void LastRunRegister::store(const QString &name, const QString &stamp)
{
    const QString key = name.toCaseFolded();
    const auto found = m_index.constFind(key);
    if (found == m_index.cend()) {
        m_index.insert(key, m_entries.size());
        m_entries.append({name, stamp});
        appendPart(m_entries.last());
        return;
    }

    Entry &entry = m_entries[*found];
    entry.name = name;
    entry.stamp = stamp;
    // Each part ends in CR LF, so no character spans two parts and each encodes on its own.
    const QString part = partOf(name, stamp);
    const QByteArray bytes = encode(part);
    if (part.size() == entry.textLength && bytes.size() == entry.bytesLength) {
        m_text.replace(entry.textAt, entry.textLength, part);
        m_encodedText.replace(entry.bytesAt, entry.bytesLength, bytes);
    } else {
        rebuildText();
    }
}

void LastRunRegister::clear()
{
    m_entries.clear();
    m_index.clear();
    m_text.clear();
    m_encodedText.clear();
}

QByteArray LastRunRegister::encode(const QString &part) const
{
    return m_codePage.isEmpty() ? encodeLocaleText(part) : encodeInCodePage(part, m_codePage);
}

void LastRunRegister::appendPart(Entry &entry)
{
    const QString part = partOf(entry.name, entry.stamp);
    const QByteArray bytes = encode(part);
    entry.textAt = m_text.size();
    entry.textLength = part.size();
    entry.bytesAt = m_encodedText.size();
    entry.bytesLength = bytes.size();
    m_text += part;
    m_encodedText += bytes;
}

void LastRunRegister::rebuildText()
{
    m_text.clear();
    m_encodedText.clear();
    for (Entry &entry : m_entries)
        appendPart(entry);
}
