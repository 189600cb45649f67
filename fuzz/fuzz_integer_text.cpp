// The integer test against a second reading of its syntax, built from a regular expression.
#include "core/app_error.h"
#include "tasks/integer_text.h"

#include <QRegularExpression>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

std::optional<qint32> reference(const QString &text)
{
    static const QRegularExpression syntax(
        QStringLiteral("\\A *([+-]?)(?:([0-9]+)|(?:\\$|x|X|0x|0X)([0-9A-Fa-f]+))\\z"));
    const QRegularExpressionMatch match = syntax.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const bool negative = match.captured(1) == QStringLiteral("-");
    if (match.hasCaptured(2)) {
        QString digits = match.captured(2);
        while (digits.size() > 1 && digits.startsWith(u'0'))
            digits.remove(0, 1);
        if (digits.size() > 10)
            return std::nullopt;
        const qint64 magnitude = digits.toLongLong();
        const qint64 value = negative ? -magnitude : magnitude;
        if (value < -2147483648LL || value > 2147483647LL)
            return std::nullopt;
        return qint32(value);
    }
    QString digits = match.captured(3);
    while (digits.size() > 1 && digits.startsWith(u'0'))
        digits.remove(0, 1);
    if (digits.size() > 8)
        return std::nullopt;
    const quint32 bits = digits.toUInt(nullptr, 16);
    return qint32(negative ? 0u - bits : bits);
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkText(const QString &text)
{
    const std::optional<qint32> value = parseIntegerText(text);
    check(value == reference(text));
    try {
        check(strToInt(text) == value.value_or(0) && value.has_value());
    } catch (const AppError &error) {
        check(!value.has_value());
        check(error.message() == QStringLiteral("'") + text + QStringLiteral("' is not a valid integer value"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As Latin-1 the input reaches the ASCII syntax often; as UTF-16 it reaches every code unit.
    checkText(QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size)));
    checkText(QString(reinterpret_cast<const QChar *>(data), qsizetype(size / 2)));
    return 0;
}
