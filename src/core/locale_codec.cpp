#include "core/locale_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <langinfo.h>
#include <locale.h>

namespace {

QByteArray readCodeSet()
{
    // Read from the environment's locale without touching the process-wide one:
    // QStringConverter::System is always UTF-8 on Linux, whatever the locale says.
    locale_t userLocale = newlocale(LC_CTYPE_MASK, "", locale_t(nullptr));
    if (userLocale == locale_t(nullptr))
        return QByteArrayLiteral("UTF-8");
    QByteArray name(nl_langinfo_l(CODESET, userLocale));
    freelocale(userLocale);
    if (name.isEmpty())
        return QByteArrayLiteral("UTF-8");
    return name;
}

bool isAscii(const QByteArray &name)
{
    return name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII";
}

bool isUtf8(const QByteArray &name)
{
    return name.compare("UTF-8", Qt::CaseInsensitive) == 0 || name.compare("UTF8", Qt::CaseInsensitive) == 0;
}

bool isPairAt(QStringView text, qsizetype i)
{
    return text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
}

QByteArray encodeAscii(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isPairAt(text, i))
            ++i;
        const char16_t unit = text[i].unicode();
        bytes.append(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return bytes;
}

bool hasUnpairedSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isPairAt(text, i))
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

// UTF-8 holds every character; only an unpaired surrogate has no form (Qt would write U+FFFD).
QByteArray encodeUtf8(QStringView text)
{
    if (!hasUnpairedSurrogate(text))
        return text.toUtf8();
    QString cleaned;
    cleaned.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isPairAt(text, i)) {
            cleaned.append(text.sliced(i, 2));
            ++i;
        } else {
            cleaned.append(text[i].isSurrogate() ? QChar(u'?') : text[i]);
        }
    }
    return cleaned.toUtf8();
}

// A codec writes its own substitute for a character it lacks: SUB (0x1A) in most single-byte
// sets, 0xFC 0xFC in Shift_JIS, "?" in some others, and those bytes are real characters too.
// So a character counts as written only when its bytes decode back to it. Locale code pages
// have no shift states (glibc takes none as a locale code set), so each character's
// bytes stand alone and the text may be encoded one character at a time.
QByteArray encodeWithCodec(QStringView text, const QByteArray &codePage)
{
    QStringEncoder encoder(codePage.constData(), QStringConverter::Flag::Stateless);
    QStringDecoder decoder(codePage.constData(), QStringConverter::Flag::Stateless);
    if (!encoder.isValid() || !decoder.isValid())
        return encodeUtf8(text);

    const QByteArray whole = encoder.encode(text);
    if (QString(decoder.decode(whole)) == text)
        return whole;

    QByteArray bytes;
    bytes.reserve(whole.size());
    qsizetype length = 1;
    for (qsizetype i = 0; i < text.size(); i += length) {
        length = isPairAt(text, i) ? 2 : 1;
        const QStringView character = text.sliced(i, length);
        // A lone surrogate is no character; no encoder is asked, so none keeps it pending.
        const QByteArray encoded = length == 1 && character[0].isSurrogate() ? QByteArray() : encoder.encode(character);
        const bool roundTrips = !encoded.isEmpty() && QString(decoder.decode(encoded)) == character;
        bytes.append(roundTrips ? encoded : QByteArrayLiteral("?"));
    }
    return bytes;
}

} // namespace

QByteArray localeCodePageName()
{
    static const QByteArray name = readCodeSet();
    return name;
}

QString decodeLocaleText(QByteArrayView bytes, bool *replaced)
{
    const QByteArray name = localeCodePageName();
    if (isAscii(name)) {
        QString text;
        text.reserve(bytes.size());
        bool substituted = false;
        for (char byte : bytes) {
            const bool ascii = static_cast<unsigned char>(byte) < 0x80;
            substituted = substituted || !ascii;
            text.append(ascii ? QChar(static_cast<ushort>(byte)) : QChar(QChar::ReplacementCharacter));
        }
        if (replaced)
            *replaced = substituted;
        return text;
    }
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (replaced)
        *replaced = decoder.hasError();
    return text;
}

QByteArray encodeLocaleText(QStringView text)
{
    return encodeInCodePage(text, localeCodePageName());
}

QByteArray encodeInCodePage(QStringView text, const QByteArray &codePage)
{
    if (isAscii(codePage))
        return encodeAscii(text);
    if (isUtf8(codePage))
        return encodeUtf8(text);
    return encodeWithCodec(text, codePage);
}
