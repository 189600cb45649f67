#include "interchange/systemd_export.h"

#include "interchange/unique_names.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// systemd refuses unit names longer than 255 characters, ".service" included.
constexpr qsizetype kMaxUnitName = 255;
const QString kUnitPrefix = u"chengyu-"_s;

QString joinNumbers(const QList<int> &values)
{
    if (values.isEmpty())
        return u"*"_s;
    QString text;
    for (const int value : values) {
        if (!text.isEmpty())
            text.append(u',');
        text.append(QString::number(value));
    }
    return text;
}

// The unit name before its suffix. A name too long for systemd keeps the start of its escaped
// form, cut between escapes, and a tag of the whole name; room is left for a "-N" of UniqueNames.
QString unitStem(const QString &taskName)
{
    QString escaped = systemdEscape(taskName);
    const qsizetype room = kMaxUnitName - kUnitPrefix.size() - qsizetype(sizeof ".service" - 1) - 8;
    if (escaped.size() > room) {
        qsizetype cut = room - 9;
        // An escape is four characters "\xNN": never end inside one.
        const qsizetype slash = escaped.lastIndexOf(u'\\', cut - 1);
        if (slash >= 0 && slash + 4 > cut)
            cut = slash;
        escaped = escaped.left(cut) + u'-' + shortHash(taskName);
    }
    return kUnitPrefix + escaped;
}

// A text for Description= and comments: printable, "%" doubled for systemd, inside quotes so
// that a backslash can never end the line and join the next one to it.
QString describedName(const QString &name)
{
    return u"\""_s + printableText(name).replace(u'%', u"%%"_s) + u"\""_s;
}

// The timer starts the service of its own name, the systemd default.
QByteArray timerFile(const ExportTask &task)
{
    const QString description = u"chengyu-tasks 任务 "_s + describedName(task.name);
    return (exportFileMark(u"systemd") + u" 第"_s + QString::number(task.lineNumber) + u"行\n"_s
        + u"[Unit]\nDescription="_s + description + u"\n\n[Timer]\nOnCalendar="_s + systemdCalendar(*task.schedule)
        + u"\nAccuracySec=1s\nRandomizedDelaySec=0\nPersistent=false\n\n[Install]\nWantedBy=timers.target\n"_s)
        .toUtf8();
}

QByteArray serviceFile(const ExportTask &task)
{
    const QString description = u"chengyu-tasks 任务 "_s + describedName(task.name);
    return (exportFileMark(u"systemd") + u" 第"_s + QString::number(task.lineNumber) + u"行\n"_s
        + u"[Unit]\nDescription="_s + description + u"\n\n[Service]\nType=oneshot\nExecStart=chengyu-tasks --visit "_s
        + systemdQuoteArgument(task.address) + u'\n')
        .toUtf8();
}

} // namespace

QString systemdEscape(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    QString result;
    result.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':'
            || c == '_' || (c == '.' && i > 0);
        if (c == '/')
            result.append(u'-');
        else if (plain)
            result.append(QChar::fromLatin1(c));
        else
            result.append(u"\\x"_s + QString::number(quint8(c), 16).rightJustified(2, u'0'));
    }
    return result;
}

QString systemdCalendar(const ExportSchedule &schedule)
{
    static const char16_t *const kNames[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
    QString weekdays;
    for (const int weekday : schedule.weekdays) {
        if (!weekdays.isEmpty())
            weekdays.append(u',');
        weekdays.append(QString::fromUtf16(kNames[weekday - 1]));
    }
    const QString date = u"*-*-"_s + joinNumbers(schedule.days);
    const QString time = joinNumbers(schedule.hours) + u':' + joinNumbers(schedule.minutes) + u":00"_s;
    return (weekdays.isEmpty() ? QString() : weekdays + u' ') + date + u' ' + time;
}

QString systemdQuoteArgument(const QString &argument)
{
    QString result = u"\""_s;
    for (const QChar c : argument) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'"')
            result.append(u'\\').append(c);
        else if (u == u'%' || u == u'$')
            result.append(c).append(c);
        else if (u < 0x20 || u == 0x7f)
            result.append(u"\\x"_s + QString::number(u, 16).rightJustified(2, u'0'));
        else
            result.append(c);
    }
    return result + u'"';
}

ExportResult exportToSystemd(const QStringList &taskLines, const ExportFileSink &sink, const LineRefusals &refused)
{
    ExportResult result;
    const auto keep = [&](ExportFile &&file) {
        if (sink)
            sink(std::move(file));
        else
            result.files.append(std::move(file));
    };
    UniqueNames names;
    for (const ExportTask &task : readExportTasks(taskLines, refused)) {
        if (!task.schedule) {
            result.skipped.append({task.lineNumber, task.name, task.reason});
            continue;
        }
        const QString unit = names.claim(unitStem(task.name));
        keep({unit + u".timer"_s, timerFile(task)});
        keep({unit + u".service"_s, serviceFile(task)});
    }
    if (!result.skipped.isEmpty())
        keep({kSkippedFileName,
            (exportFileMark(u"systemd") + u" 未导出的任务\n"_s).toUtf8() + skippedTaskLines(result.skipped)});
    return result;
}
