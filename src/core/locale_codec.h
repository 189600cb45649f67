#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The legacy code page of the user's locale, our stand-in for a Windows "ANSI code page":
// UTF-8 on a usual Linux system, GB18030 or another legacy set under such a locale.
// One decision for every file written or read without a byte-order mark.
QByteArray localeCodePageName();

// Decodes text of the locale's code page; bytes without a mapping become a substitute character.
// When replaced is given, it tells whether any did.
QString decodeLocaleText(QByteArrayView bytes, bool *replaced = nullptr);

// The same from the code page named (a glibc code set name), whatever the locale: through Qt's
// codec for it, or the C library's iconv for the code sets Qt has none for (ARMSCII-8,
// GEORGIAN-PS, TCVN5712-1, ...); a name neither knows means UTF-8.
QString decodeInCodePage(QByteArrayView bytes, const QByteArray &codePage, bool *replaced = nullptr);

// Encodes text into the locale's code page; a character it cannot represent becomes "?". So
// does U+FFFD, the substitute character itself, in a code page that has none (Shift_JIS's
// codec would write its own substitute bytes, FC FC, for it).
QByteArray encodeLocaleText(QStringView text);

// The same into the code page named, whatever the locale, found as for decodeInCodePage.
QByteArray encodeInCodePage(QStringView text, const QByteArray &codePage);
