#include "core/locale_codec.h"

#include "core/iconv_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <optional>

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

// Through the C library where Qt has no codec for the code set, character by character when
// the whole text does not go; UTF-8 when neither knows the name.
QByteArray encodeWithIconv(QStringView text, const QByteArray &codePage)
{
    IconvCodec codec(codePage);
    if (!codec.isValid())
        return encodeUtf8(text);
    if (std::optional<QByteArray> whole = codec.encode(text))
        return *whole;
    QByteArray bytes;
    qsizetype length = 1;
    for (qsizetype i = 0; i < text.size(); i += length) {
        length = isPairAt(text, i) ? 2 : 1;
        bytes.append(codec.encode(text.sliced(i, length)).value_or(QByteArrayLiteral("?")));
    }
    return bytes;
}

// A codec writes its own substitute for a character it lacks: SUB (0x1A) in most single-byte
// sets, 0xFC 0xFC in Shift_JIS, "?" in some others, and those bytes are real characters too.
// So a character counts as written only when the encoder reports no substitution and its
// bytes decode back to it without an error: U+FFFD itself decodes back from Shift_JIS's FC FC,
// but as the decoder's own substitute. Locale code pages have no shift states (glibc takes
// none as a locale code set), so each character's bytes stand alone and the text may be
// encoded one character at a time.
QByteArray encodeWithCodec(QStringView text, const QByteArray &codePage)
{
    // Made in place, never moved: a moved ICU converter reports its errors to the object it
    // was moved from.
    std::optional<QStringEncoder> encoder;
    std::optional<QStringDecoder> decoder;
    const auto makeConverters = [&] {
        encoder.emplace(codePage.constData(), QStringConverter::Flag::Stateless);
        decoder.emplace(codePage.constData(), QStringConverter::Flag::Stateless);
    };
    makeConverters();
    if (!encoder->isValid() || !decoder->isValid())
        return encodeWithIconv(text, codePage);

    const auto roundTrips = [&](QStringView part, const QByteArray &encoded) {
        const bool encodedCleanly = !encoded.isEmpty() && !encoder->hasError();
        const bool same = encodedCleanly && QString(decoder->decode(encoded)) == part && !decoder->hasError();
        // An error stays with a converter through resetState(): new ones for the next character.
        if (encoder->hasError() || decoder->hasError())
            makeConverters();
        return same;
    };
    QByteArray whole = encoder->encode(text);
    if (text.isEmpty() || roundTrips(text, whole))
        return whole;

    QByteArray bytes;
    bytes.reserve(whole.size());
    qsizetype length = 1;
    for (qsizetype i = 0; i < text.size(); i += length) {
        length = isPairAt(text, i) ? 2 : 1;
        const QStringView character = text.sliced(i, length);
        // A lone surrogate is no character; no encoder is asked, so none keeps it pending.
        const QByteArray encoded
            = length == 1 && character[0].isSurrogate() ? QByteArray() : encoder->encode(character);
        bytes.append(roundTrips(character, encoded) ? encoded : QByteArrayLiteral("?"));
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
    return decodeInCodePage(bytes, localeCodePageName(), replaced);
}

QString decodeInCodePage(QByteArrayView bytes, const QByteArray &codePage, bool *replaced)
{
    if (isAscii(codePage)) {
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
    // Made in place, never moved (see encodeWithCodec).
    std::optional<QStringDecoder> decoder(std::in_place, codePage.constData());
    if (!decoder->isValid()) {
        if (IconvCodec codec(codePage); codec.isValid())
            return codec.decode(bytes, replaced);
        decoder.emplace(QStringDecoder::Utf8);
    }
    QString text = decoder->decode(bytes);
    // A character cut off at the end waits in the decoder for bytes that never come, and would
    // be dropped without a word. A line end, the trail of no character, turns it into U+FFFD.
    QString end = decoder->decode("\n");
    if (end.endsWith(u'\n'))
        end.chop(1);
    text += end;
    if (replaced)
        *replaced = decoder->hasError();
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
