#pragma once

#include <QString>
#include <QStringList>

// The i-th line of a large made-up task list, with the given name, enabled field and address,
// and a schedule as operators write them: a few minutes, often hours, sometimes weekdays or days,
// now and then both. The last-run field is empty.
inline QString typicalTaskLine(int i, const QString &name, bool enabled, const QString &address)
{
    using namespace Qt::StringLiterals;
    static const QString minutes[] = {u"0"_s, u"0,30"_s, u"5,20,35,50"_s, u"0,10,20,30,40,50"_s, u"15"_s};
    static const QString hours[] = {QString(), u"8"_s, u"8,12,18"_s, u"0,6,12,18"_s};
    static const QString weekdays[] = {QString(), u"1,2,3,4,5"_s, u"6,7"_s};
    static const QString days[] = {QString(), QString(), u"1"_s, u"1,15"_s};
    return QStringList {name, minutes[i % 5], hours[i % 4], weekdays[i % 3], days[i % 4], QString(),
        enabled ? u"是"_s : u"否"_s, address}
        .join(u'|');
}
