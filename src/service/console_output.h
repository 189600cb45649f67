#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// Writes text and a line end to a standard stream (stdout or stderr) as UTF-8 at once, so a
// line reaches journald or a pipe as soon as it is made. A CR LF or a lone CR in the text (a
// socket error's message keeps them) becomes a line end as well: the line then shows on two
// lines as in the log view, and journald keeps it as text rather than binary data.
void writeConsoleLine(std::FILE *stream, const QString &text);

// The bytes writeConsoleLine writes for the text.
QByteArray consoleLineBytes(const QString &text);
