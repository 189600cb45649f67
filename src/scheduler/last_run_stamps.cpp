#include "scheduler/last_run_stamps.h"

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

QString LastRunRegister::lookupShared(const QString &name) const
{
    const QString key = name.toCaseFolded();
    const std::lock_guard lock(m_lock);
    const auto found = m_index.constFind(key);
    return found != m_index.cend() ? m_entries.at(*found).stamp : QString();
}

void LastRunRegister::store(const QString &name, const QString &stamp)
{
    const QString key = name.toCaseFolded();
    const auto found = m_index.constFind(key);
    if (found == m_index.cend()) {
        {
            const std::lock_guard lock(m_lock);
            m_index.insert(key, m_entries.size());
            m_entries.append({name, stamp});
        }
        appendPart(m_entries.last());
        if (m_encoded.kept)
            appendBytes(m_entries.last());
        return;
    }

    const qsizetype at = *found;
    {
        const std::lock_guard lock(m_lock);
        Entry &entry = m_entries[at];
        entry.name = name;
        entry.stamp = stamp;
    }
    const Entry &entry = m_entries.at(at);
    // Each part ends in CR LF, so no character spans two parts and each encodes on its own.
    const QString part = partOf(name, stamp);
    if (part.size() == entry.textLength)
        m_text.replace(entry.textAt, entry.textLength, part);
    else
        rebuildText();
    if (!m_encoded.kept)
        return;
    const QByteArray bytes = encode(part);
    auto &[bytesAt, bytesLength] = m_encoded.parts[size_t(at)];
    if (bytes.size() == bytesLength)
        m_encoded.bytes.replace(bytesAt, bytesLength, bytes);
    else
        rebuildBytes();
}

const QByteArray &LastRunRegister::encodedText() const
{
    if (!m_encoded.kept) {
        m_encoded.kept = true;
        rebuildBytes();
    }
    return m_encoded.bytes;
}

void LastRunRegister::clear()
{
    {
        const std::lock_guard lock(m_lock);
        m_entries.clear();
        m_index.clear();
    }
    m_text.clear();
    m_encoded.bytes.clear();
    m_encoded.parts.clear();
}

QByteArray LastRunRegister::encode(const QString &part) const
{
    return m_codePage.isEmpty() ? encodeLocaleText(part) : encodeInCodePage(part, m_codePage);
}

void LastRunRegister::appendPart(Entry &entry)
{
    const QString part = partOf(entry.name, entry.stamp);
    entry.textAt = m_text.size();
    entry.textLength = part.size();
    m_text += part;
}

void LastRunRegister::appendBytes(const Entry &entry) const
{
    const QByteArray bytes = encode(partOf(entry.name, entry.stamp));
    m_encoded.parts.emplace_back(m_encoded.bytes.size(), bytes.size());
    m_encoded.bytes += bytes;
}

void LastRunRegister::rebuildText()
{
    m_text.clear();
    for (Entry &entry : m_entries)
        appendPart(entry);
}

void LastRunRegister::rebuildBytes() const
{
    m_encoded.bytes.clear();
    m_encoded.parts.clear();
    m_encoded.parts.reserve(size_t(m_entries.size()));
    for (const Entry &entry : m_entries)
        appendBytes(entry);
}
