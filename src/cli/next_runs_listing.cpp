#include "cli/next_runs_listing.h"

#include "scheduler/next_runs.h"
#include "tasks/task_line_kind.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kUnixEpochJulianDay = 2440588;
constexpr qint64 kMsPerDay = 86400000;

// The task's name as the worker cuts it: the text before the first "|".
QStringView taskName(QStringView line)
{
    const qsizetype bar = line.indexOf(u'|');
    return bar < 0 ? line : line.first(bar);
}

// A run's time text is built in a buffer of its own and appended at once.
class TimeText {
public:
    // At least `width` decimal digits of a value that is not negative.
    void number(qint64 value, int width)
    {
        char16_t digits[20];
        int count = 0;
        do {
            digits[count++] = char16_t(u'0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (count < width)
            digits[count++] = u'0';
        while (count > 0)
            m_text[m_size++] = digits[--count];
    }
    void character(char16_t c) { m_text[m_size++] = c; }
    QStringView view() const { return QStringView(m_text, m_size); }

private:
    char16_t m_text[96];
    qsizetype m_size = 0;
};

// The local minute with the offset it has at that instant, which tells the two passes of a
// repeated hour apart: "2026-03-29T03:00:00+02:00" as Qt's ISO date and "HH:mm:ss" write it. By
// integer arithmetic: a listing writes tens of thousands of them, and Qt's date formatting costs
// far more than working the runs out.
void appendIsoTime(QString &text, const PlannedRun &run)
{
    const qint64 days = run.local.date.toJulianDay() - kUnixEpochJulianDay;
    const int msOfDay = run.local.time.msecsSinceStartOfDay();
    // Days from 0000-03-01 in 400-year eras: the usual proleptic Gregorian conversion.
    const qint64 z = days + 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 dayOfEra = z - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthFromMarch = (5 * dayOfYear + 2) / 153;
    const qint64 day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const qint64 month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    TimeText time;
    // Qt writes no ISO date for a year outside 0 to 9999.
    if (year >= 0 && year <= 9999) {
        time.number(year, 4);
        time.character(u'-');
        time.number(month, 2);
        time.character(u'-');
        time.number(day, 2);
    }
    time.character(u'T');
    time.number(msOfDay / 3600000, 2);
    time.character(u':');
    time.number(msOfDay / 60000 % 60, 2);
    time.character(u':');
    time.number(msOfDay / 1000 % 60, 2);
    const qint64 localAsUtcMs = days * kMsPerDay + msOfDay;
    const qint64 offsetMinutes = (localAsUtcMs - run.utcMs) / 60000;
    const qint64 magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    time.character(offsetMinutes < 0 ? u'-' : u'+');
    time.number(magnitude / 60, 2);
    time.character(u':');
    time.number(magnitude % 60, 2);
    text.append(time.view());
}

} // namespace

QString listNextRuns(const QStringList &lines, qint64 fromUtcMs, int count)
{
    const QList<NextRunsAnswer> answers = nextRunsOfAll(lines, fromUtcMs, count);
    QString text;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = lines.at(i);
        if (taskLineKind(line) == TaskLineKind::Blank)
            continue;
        const QStringView name = taskName(line);
        const NextRunsAnswer &answer = answers.at(i);
        if (answer.runs.isEmpty()) {
            text.append(name).append(u"\tnever\t").append(answer.reason).append(u'\n');
            continue;
        }
        for (const PlannedRun &run : answer.runs) {
            text.append(name).append(u'\t');
            appendIsoTime(text, run);
            text.append(u'\n');
        }
    }
    return text;
}
