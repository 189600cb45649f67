#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <optional>

// The integer test shared by the due-time rule and the list checks. A text is an integer when
// it is, in this order: any number of blanks (U+0020 only); at most one "+" or "-"; then either
// decimal digits whose signed value fits in 32 bits (leading zeros allowed, never octal), or a
// prefix "$", "x", "X", "0x" or "0X" followed by at most eight significant hexadecimal digits
// read as a 32-bit two's-complement pattern ($FFFFFFFF is -1; a sign negates it); and nothing
// after the last digit. Returns the value, or nothing when the text is not an integer.
std::optional<qint32> parseIntegerText(QStringView text);

// The same test; a text that is not an integer raises AppError("'<text>' is not a valid integer value").
qint32 strToInt(QStringView text);
