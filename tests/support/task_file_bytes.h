#pragma once

#include <QByteArray>
#include <QStringList>

// The bytes of task.txt as the program saves it: the UTF-8 byte-order mark, then every line in
// UTF-8 followed by CR LF. Tests that need other bytes (bare LF, broken UTF-8) write them by hand.
QByteArray taskFileBytes(const QStringList &lines);
