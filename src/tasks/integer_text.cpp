#include "tasks/integer_text.h"

#include "core/app_error.h"

#include <bit>

using namespace Qt::StringLiterals;

namespace {

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

std::optional<qint32> parseHex(QStringView digits, bool negative)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint32 value = 0;
    int significant = 0;
    for (const QChar c : digits) {
        const int digit = hexDigit(c.unicode());
        if (digit < 0)
            return std::nullopt;
        if (significant > 0 || digit != 0) {
            if (++significant > 8)
                return std::nullopt;
        }
        value = value * 16 + quint32(digit);
    }
    // The 32 bits are a two's-complement pattern; negation wraps the same way ($80000000 stays).
    return std::bit_cast<qint32>(negative ? 0u - value : value);
}

std::optional<qint32> parseDecimal(QStringView digits, bool negative)
{
    if (digits.isEmpty())
        return std::nullopt;
    constexpr quint64 limit = 2147483648u; // magnitude of the smallest value
    quint64 magnitude = 0;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (u - u'0');
        if (magnitude > limit)
            return std::nullopt;
    }
    if (negative)
        return qint32(-qint64(magnitude));
    if (magnitude == limit)
        return std::nullopt;
    return qint32(magnitude);
}

// Schedule lists hold short plain numbers: up to nine decimal digits cannot overflow and need
// none of the steps of the full test. The value comes back in a plain integer, since an optional
// one written to memory in two parts and read back whole costs a store-forwarding stall.
bool parsePlainDigits(QStringView text, qint32 &value)
{
    const qsizetype length = text.size();
    if (length == 0 || length > 9)
        return false;
    qint32 result = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < u'0' || u > u'9')
            return false;
        result = result * 10 + (u - u'0');
    }
    value = result;
    return true;
}

std::optional<qint32> parseFullText(QStringView text)
{
    qsizetype i = 0;
    const qsizetype size = text.size();
    while (i < size && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < size && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i < size && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X'))
        return parseHex(text.sliced(i + 1), negative);
    if (i + 1 < size && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X'))
        return parseHex(text.sliced(i + 2), negative);
    return parseDecimal(text.sliced(i), negative);
}

} // namespace

std::optional<qint32> parseIntegerText(QStringView text)
{
    qint32 value = 0;
    if (parsePlainDigits(text, value))
        return value;
    return parseFullText(text);
}

qint32 strToInt(QStringView text)
{
    qint32 value = 0;
    if (parsePlainDigits(text, value))
        return value;
    if (const std::optional<qint32> full = parseFullText(text))
        return *full;
    throw AppError(u"'"_s + text.toString() + u"' is not a valid integer value"_s);
}
