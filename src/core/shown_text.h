#pragma once

#include <QString>
#include <QStringView>

// Text from outside (a command-line argument, an address as typed) as a line of the log shows
// it: each control character (C0, DEL, C1) and each Unicode line or paragraph separator as "?",
// so that it can neither break the line nor forge another; everything else as it is.
QString shownOnOneLine(QStringView text);
