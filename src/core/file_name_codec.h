#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// File names as the system holds them: bytes, UTF-8 by custom but not by rule. Qt reads and writes
// them as UTF-8, so a name with a byte that is no part of UTF-8 comes back with U+FFFD in its
// place and names another file, or none. These two keep every byte, as Python's
// "surrogateescape" does: a byte 0x80-0xFF outside valid UTF-8 becomes the lone surrogate
// U+DC80-U+DCFF, and back. For valid UTF-8 they give what Qt gives.

// The text of a name's bytes (a command-line argument, an entry of a folder).
QString decodeFileName(QByteArrayView bytes);
// The bytes of a name that decodeFileName made, for the system calls that take it.
QByteArray encodeFileName(QStringView name);

// The working directory as the system holds it, every byte kept (as decodeFileName gives it);
// empty when it cannot be read.
QString workingDirectoryName();
