#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <iconv.h>

#include <optional>

// A code set through the C library's iconv, for the locale code sets that Qt has no codec for
// (ARMSCII-8, GEORGIAN-PS, TCVN5712-1, PT154, RK1048, ISO-8859-9E, KOI8-T on glibc): the
// locale's own names are iconv's names. No substitution is ever made silently: a character the
// set lacks is reported, not replaced.
class IconvCodec {
public:
    explicit IconvCodec(const QByteArray &codeSet);
    ~IconvCodec();
    IconvCodec(const IconvCodec &) = delete;
    IconvCodec &operator=(const IconvCodec &) = delete;

    // False when iconv knows no such code set (in either direction).
    bool isValid() const;

    // The bytes of text, or nothing when the set lacks one of its characters (or text holds an
    // unpaired surrogate).
    std::optional<QByteArray> encode(QStringView text);

    // The text of bytes; a byte that starts no character of the set, and a character cut off
    // at the end, each become U+FFFD. replaced, when given, tells whether any did.
    QString decode(QByteArrayView bytes, bool *replaced = nullptr);

private:
    iconv_t m_encoder;
    iconv_t m_decoder;
};
