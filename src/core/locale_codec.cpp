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
    const QByteArray name = localeCodePageName();
    const bool utf8 = name.compare("UTF-8", Qt::CaseInsensitive) == 0 || name.compare("UTF8", Qt::CaseInsensitive) == 0;
    if (isAscii(name) || utf8) {
        if (utf8) {
            // Unpaired surrogates have no UTF-8 form: write "?" for them like any other
            // character the code page lacks.
            QString cleaned;
            cleaned.reserve(text.size());
            for (qsizetype i = 0; i < text.size(); ++i) {
                const QChar c = text[i];
                if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                    cleaned.append(c);
                    cleaned.append(text[++i]);
                } else if (c.isSurrogate()) {
                    cleaned.append(u'?');
                } else {
                    cleaned.append(c);
                }
            }
            return cleaned.toUtf8();
        }
        QByteArray bytes;
        bytes.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
            bytes.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
        }
        return bytes;
    }
    QStringEncoder encoder(name.constData());
    if (!encoder.isValid())
        return text.toUtf8();
    return encoder.encode(text);
}
