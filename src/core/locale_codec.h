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

// Encodes text into the locale's code page; a character it cannot represent becomes "?".
QByteArray encodeLocaleText(QStringView text);

// The same into the code page named, whatever the locale; a name no codec knows means UTF-8,
// as when decoding.
QByteArray encodeInCodePage(QStringView text, const QByteArray &codePage);
