#include "tasks/task_file.h"

#include "core/app_error.h"
#include "core/locale_codec.h"
#include "tasks/in_place_rewrite.h"
#include "tasks/task_file_io.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QtEndian>

#include <algorithm>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace {

QString decodeUtf16(QByteArrayView bytes, bool littleEndian)
{
    // An odd last byte is not half of any character: it is dropped.
    const qsizetype units = bytes.size() / 2;
    QString text(units, Qt::Uninitialized);
    if (littleEndian)
        qFromLittleEndian<char16_t>(bytes.data(), units, text.data());
    else
        qFromBigEndian<char16_t>(bytes.data(), units, text.data());
    return text;
}

// An unpaired surrogate loads, but has no UTF-8 form: the save writes U+FFFD for it.
bool hasUnpairedSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

} // namespace

QByteArray encodeTaskFile(const QStringList &taskLines)
{
    // Encoded straight into one buffer: a UTF-16 code unit takes at most three UTF-8 bytes.
    qsizetype capacity = 3;
    for (const QString &line : taskLines)
        capacity += line.size() * 3 + 2;
    QByteArray bytes(capacity, Qt::Uninitialized);
    char *out = bytes.data();
    out = std::copy_n("\xEF\xBB\xBF", 3, out);
    // Stateless: a lone surrogate at the end of one line must not pair with the next line.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    for (const QString &line : taskLines) {
        out = encoder.appendToBuffer(out, line);
        *out++ = '\r';
        *out++ = '\n';
    }
    bytes.truncate(out - bytes.constData());
    return bytes;
}

std::optional<QString> decodeTaskFileText(QByteArrayView bytes, bool *lossy)
{
    if (lossy) {
        // Each way of decoding below that can lose something sets it again.
        *lossy = false;
    }
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        // A second mark right after the first is a character of the text, as is every other.
        QStringDecoder decoder(
            QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QString text = decoder.decode(bytes.sliced(3));
        if (decoder.hasError())
            return std::nullopt;
        return text;
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QString text = decodeUtf16(bytes.sliced(2), bytes.front() == '\xFF');
        if (lossy)
            *lossy = bytes.size() % 2 != 0 || hasUnpairedSurrogate(text);
        return text;
    }
    return decodeLocaleText(bytes, lossy);
}

QStringList splitTaskFileLines(QStringView text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    if (nul >= 0)
        text = text.first(nul);

    // Each kind of line end is found with Qt's vectorised search and kept until a line passes
    // it: a test of every character was a quarter of the start-up load of 10,000 tasks.
    QStringList lines;
    const qsizetype size = text.size();
    const auto next = [text](char16_t end, qsizetype from) {
        const qsizetype at = text.indexOf(QChar(end), from);
        return at < 0 ? text.size() : at;
    };
    qsizetype nextCr = next(u'\r', 0);
    qsizetype nextLf = next(u'\n', 0);
    qsizetype start = 0;
    while (start < size) {
        if (nextCr < start)
            nextCr = next(u'\r', start);
        if (nextLf < start)
            nextLf = next(u'\n', start);
        const qsizetype end = std::min(nextCr, nextLf);
        if (end == size)
            break;
        lines.append(text.sliced(start, end - start).toString());
        start = end == nextCr && nextLf == end + 1 ? end + 2 : end + 1;
    }
    if (start < size)
        lines.append(text.sliced(start).toString());
    return lines;
}

TaskFileContent readTaskFile(const QString &path)
{
    recoverInterruptedRewrite(path);
    TaskFileContent content;
    content.bytes = readRegularFile(path);
    bool lossy = false;
    const std::optional<QString> text = decodeTaskFileText(content.bytes, &lossy);
    if (!text)
        throw fileError(u"decode", path, systemReason(EILSEQ));
    content.lines = splitTaskFileLines(*text);
    content.whole = !lossy && !text->contains(QChar(u'\0'));
    return content;
}

void LoadTaskFile(QStringList &list, const QString &path)
{
    list = readTaskFile(path).lines;
}

void SaveTaskFile(const QStringList &taskLines, const QString &path)
{
    rewriteFile(encodeTaskFile(taskLines), path);
}
