#include "core/file_name_codec.h"

#include <cerrno>

#include <unistd.h>

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at bytes[i], or 0 when there is none: no overlong
// form, no surrogate, nothing beyond U+10FFFF (the rules of RFC 3629).
qsizetype sequenceLength(QByteArrayView bytes, qsizetype i)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    const qsizetype left = bytes.size() - i;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && isContinuation(at(i + 1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !isContinuation(at(i + 1)) || !isContinuation(at(i + 2)))
            return 0;
        if ((lead == 0xE0 && at(i + 1) < 0xA0) || (lead == 0xED && at(i + 1) > 0x9F))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !isContinuation(at(i + 1)) || !isContinuation(at(i + 2)) || !isContinuation(at(i + 3)))
            return 0;
        if ((lead == 0xF0 && at(i + 1) < 0x90) || (lead == 0xF4 && at(i + 1) > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

} // namespace

QString decodeFileName(QByteArrayView bytes)
{
    QString name;
    name.reserve(bytes.size());
    qsizetype runStart = 0; // the valid UTF-8 not yet decoded begins here
    qsizetype i = 0;
    while (i < bytes.size()) {
        const qsizetype length = sequenceLength(bytes, i);
        if (length > 0) {
            i += length;
            continue;
        }
        name.append(QString::fromUtf8(bytes.sliced(runStart, i - runStart)));
        name.append(QChar(char16_t(kEscapeBase + static_cast<unsigned char>(bytes[i]))));
        runStart = ++i;
    }
    name.append(QString::fromUtf8(bytes.sliced(runStart)));
    return name;
}

QByteArray encodeFileName(QStringView name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        const bool pair = QChar::isHighSurrogate(unit) && i + 1 < name.size() && name[i + 1].isLowSurrogate();
        if (pair) {
            ++i;
            continue;
        }
        if (unit < kEscapeBase + 0x80 || unit > kEscapeBase + 0xFF)
            continue;
        bytes.append(name.sliced(runStart, i - runStart).toUtf8());
        bytes.append(static_cast<char>(unit - kEscapeBase));
        runStart = i + 1;
    }
    bytes.append(name.sliced(runStart).toUtf8());
    return bytes;
}

QString workingDirectoryName()
{
    QByteArray path(4096, Qt::Uninitialized);
    while (::getcwd(path.data(), size_t(path.size())) == nullptr) {
        if (errno != ERANGE)
            return QString();
        path.resize(path.size() * 2);
    }
    return decodeFileName(QByteArrayView(path.constData()));
}
