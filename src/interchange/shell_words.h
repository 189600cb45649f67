#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// A command split into words as /bin/sh splits a simple command: blanks separate words, '…'
// keeps everything literally, "…" keeps everything but a backslash before $ ` " \, and a
// backslash outside quotes keeps the next character. A word that begins with # starts a comment.
//
// Only what leaves one plain command is taken: a pipe, a list (; & && ||), a sub-shell, an
// expansion ($, backticks, a leading ~) or a redirection other than output thrown away makes the
// command something else, and the result is nothing with the reason in words. Output thrown away
// (>/dev/null, 2>/dev/null, >>/dev/null, &>/dev/null, 2>&1) only silences the command and is
// dropped. Pattern characters (* ? [) are kept as they stand: an address never names files that
// exist, so the shell leaves such a word as it is.
std::optional<QStringList> splitShellWords(QStringView command, QString &reason);
