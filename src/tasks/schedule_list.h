#pragma once

#include <QString>

#include <array>

// The elements exactly as typed, each passing the integer test, without repeats (letter case
// ignored: $ff and $FF are one element, 5 and 05 are two), in ascending order of value with
// equal values in typed order, joined by ",". The empty text stays empty. An element that is
// not an integer raises AppError with the whole text followed by "   中,包含非数字".
QString NormalizeNumberList(const QString &text);

// The selected minutes in ascending order joined by ",", or the empty text.
QString CollectMinutes(const std::array<bool, 60> &selection);
