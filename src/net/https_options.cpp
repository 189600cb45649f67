#include "net/https_options.h"

#include "core/app_error.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kDigestSize = 32;

bool isSeparator(QChar c)
{
    return c == u',' || c == u';' || c.isSpace();
}

int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// One entry: 64 hex digits, or 32 pairs joined by single ":". Empty when it is neither.
QByteArray digestOf(QStringView entry)
{
    const bool colons = entry.contains(u':');
    if (colons ? entry.size() != kDigestSize * 3 - 1 : entry.size() != kDigestSize * 2)
        return QByteArray();
    QByteArray digest(kDigestSize, Qt::Uninitialized);
    const qsizetype step = colons ? 3 : 2;
    for (qsizetype i = 0; i < kDigestSize; ++i) {
        const qsizetype at = i * step;
        if (colons && i > 0 && entry[at - 1] != u':')
            return QByteArray();
        const int high = hexValue(entry[at]);
        const int low = hexValue(entry[at + 1]);
        if (high < 0 || low < 0)
            return QByteArray();
        digest[i] = static_cast<char>(high * 16 + low);
    }
    return digest;
}

} // namespace

QList<QByteArray> parsePinnedFingerprints(QStringView text)
{
    QList<QByteArray> digests;
    qsizetype i = 0;
    while (i < text.size()) {
        if (isSeparator(text[i])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && !isSeparator(text[end]))
            ++end;
        const QStringView entry = text.sliced(i, end - i);
        const QByteArray digest = digestOf(entry);
        if (digest.isEmpty())
            throw AppError(u"固定证书指纹有误：“%1”不是 SHA-256 指纹（64 个十六进制数字，可用冒号分隔）"_s.arg(entry));
        if (!digests.contains(digest))
            digests.append(digest);
        i = end;
    }
    return digests;
}

QString formatPinnedFingerprints(const QList<QByteArray> &digests)
{
    QStringList lines;
    for (const QByteArray &digest : digests)
        lines.append(QString::fromLatin1(digest.toHex(':').toUpper()));
    return lines.join(u'\n');
}

HttpsOptions httpsOptionsFromStored(bool enabled, const QString &extraCaFile, const QString &pinnedFingerprints)
{
    HttpsOptions options;
    options.enabled = enabled;
    options.extraCaFile = extraCaFile.trimmed();
    options.pinnedSha256 = parsePinnedFingerprints(pinnedFingerprints);
    return options;
}
