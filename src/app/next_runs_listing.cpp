#include "app/next_runs_listing.h"

#include "scheduler/next_runs.h"
#include "tasks/task_line.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace {

bool isBlankLine(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() <= 0x20; });
}

// The local minute with the offset it has at that instant, which tells the two passes of a
// repeated hour apart.
QString isoTime(const PlannedRun &run)
{
    const qint64 localAsUtcMs = QDateTime(run.local.date, run.local.time, Qt::UTC).toMSecsSinceEpoch();
    const qint64 offsetMinutes = (localAsUtcMs - run.utcMs) / 60000;
    const qint64 magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    return u"%1T%2%3%4:%5"_s
        .arg(run.local.date.toString(Qt::ISODate), run.local.time.toString(u"HH:mm:ss"_s),
            offsetMinutes < 0 ? u"-"_s : u"+"_s)
        .arg(magnitude / 60, 2, 10, QLatin1Char('0'))
        .arg(magnitude % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString listNextRuns(const QStringList &lines, qint64 fromUtcMs, int count)
{
    const QList<NextRunsAnswer> answers = NextRunsOfAll(lines, fromUtcMs, count);
    QString text;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (isBlankLine(lines.at(i)))
            continue;
        const QString name = SplitTaskLine(lines.at(i)).value(TaskField::kName);
        const NextRunsAnswer &answer = answers.at(i);
        if (answer.runs.isEmpty()) {
            text += name + u"\tnever\t"_s + answer.reason + u'\n';
            continue;
        }
        for (const PlannedRun &run : answer.runs)
            text += name + u'\t' + isoTime(run) + u'\n';
    }
    return text;
}
