// Task-file bytes: decoding by byte-order mark, cutting into lines, cutting lines into fields.
// Each cut is checked against Qt's own splitting, and whatever the file held must survive a save.
#include "tasks/task_file.h"
#include "tasks/task_line.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The cutting rule said with Qt: split everywhere, then drop an empty last piece. Plain
// string splits, not regular expressions, which refuse text with unpaired surrogates.
QStringList referenceCut(const QString &text, QChar separator)
{
    QStringList pieces = text.split(separator);
    if (pieces.last().isEmpty())
        pieces.removeLast();
    return pieces;
}

// CR LF, then a CR alone, become LF; LF then CR stays two ends.
QString withLfEnds(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar(u'\r'), QChar(u'\n'));
}

bool isValidUtf16(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return false;
    }
    return true;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(data, qsizetype(size));
    const std::optional<QString> text = decodeTaskFileText(bytes);
    if (!text)
        return 0;
    const QStringList lines = splitTaskFileLines(*text);

    QString beforeNul = *text;
    if (const qsizetype nul = beforeNul.indexOf(QChar(u'\0')); nul >= 0)
        beforeNul.truncate(nul);
    check(lines == referenceCut(withLfEnds(beforeNul), QChar(u'\n')));

    bool allValid = true;
    for (const QString &line : lines) {
        check(SplitTaskLine(line) == referenceCut(line, QChar(u'|')));
        allValid = allValid && isValidUtf16(line);
    }

    // A saved file always loads again; without lone surrogates it loads the same lines.
    const std::optional<QString> saved = decodeTaskFileText(encodeTaskFile(lines));
    check(saved.has_value());
    if (allValid)
        check(splitTaskFileLines(*saved) == lines);
    return 0;
}
