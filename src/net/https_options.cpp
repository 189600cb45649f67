#include "net/https_options.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kDigestDigits = 64;

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The fingerprints of one line, its comment cut off, into digests; false when the line holds
// anything else. Read character by character: a blank separates two fingerprints where one
// is complete, and two byte pairs of one fingerprint elsewhere.
bool readLine(QStringView line, QList<QByteArray> &digests)
{
    QByteArray hex;
    bool afterColon = false;
    const auto finish = [&] {
        if (hex.size() != kDigestDigits)
            return hex.isEmpty();
        digests.append(QByteArray::fromHex(hex));
        hex.clear();
        return true;
    };
    for (const QChar c : line) {
        if (isHexDigit(c)) {
            if (hex.size() == kDigestDigits)
                return false;
            hex.append(static_cast<char>(c.unicode()));
            afterColon = false;
        } else if (c == u':') {
            if (afterColon || hex.isEmpty() || hex.size() % 2 != 0 || hex.size() == kDigestDigits)
                return false;
            afterColon = true;
        } else if (c == u',' || c == u';') {
            if (afterColon || !finish())
                return false;
        } else if (c.isSpace()) {
            if (afterColon || hex.size() % 2 != 0)
                return false;
            if (hex.size() == kDigestDigits)
                finish();
        } else {
            return false;
        }
    }
    return !afterColon && finish();
}

} // namespace

PinnedFingerprints readPinnedFingerprints(QStringView text)
{
    PinnedFingerprints read;
    qsizetype lineNumber = 0;
    for (QStringView line : text.tokenize(u'\n')) {
        ++lineNumber;
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Full-width forms typed with a Chinese input method ("＃", "，", "：", "ＡＢ") read as
        // the plain ones.
        const QString plain = line.toString().normalized(QString::NormalizationForm_KC);
        const qsizetype comment = plain.indexOf(u'#');
        QList<QByteArray> digests;
        if (!readLine(QStringView(plain).left(comment >= 0 ? comment : plain.size()), digests)) {
            read.badLines.append({lineNumber, line.trimmed().toString()});
            continue;
        }
        for (const QByteArray &digest : digests) {
            if (!read.digests.contains(digest))
                read.digests.append(digest);
        }
    }
    return read;
}

QString pinLineProblemText(const PinLineProblem &problem)
{
    return u"证书指纹第%1行有误：“%2”不是 SHA-256 指纹（64 位十六进制数字，字节之间可加冒号或空格；“#”后为注释）"_s
        .arg(problem.lineNumber)
        .arg(problem.line);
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
    options.pinnedSha256 = readPinnedFingerprints(pinnedFingerprints).digests;
    return options;
}
