#include "interchange/crontab_import.h"

#include "interchange/cron_fields.h"
#include "interchange/export_schedule.h"
#include "interchange/shell_words.h"
#include "interchange/unique_names.h"
#include "interchange/web_request_command.h"
#include "net/http_address.h"
#include "tasks/task_line.h"
#include "tasks/task_line_kind.h"

#include <QRegularExpression>

#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The line cut at blanks into `count` words and the rest after the blanks behind the last of
// them; nothing when it has fewer.
std::optional<QStringList> cutFields(QStringView line, int count, QString &rest)
{
    QStringList fields;
    qsizetype pos = 0;
    while (fields.size() < count) {
        while (pos < line.size() && isBlank(line[pos]))
            ++pos;
        const qsizetype start = pos;
        while (pos < line.size() && !isBlank(line[pos]))
            ++pos;
        if (pos == start)
            return std::nullopt;
        fields.append(line.sliced(start, pos - start).toString());
    }
    while (pos < line.size() && isBlank(line[pos]))
        ++pos;
    rest = line.sliced(pos).toString();
    return fields;
}

// A crontab entry cut into its five time fields and its command.
struct CronEntry {
    QStringList fields;
    QString command;
};

// Nothing, with the reason, when the line is no entry cron reads (or @reboot).
std::optional<CronEntry> readEntry(QStringView line, QString &reason)
{
    CronEntry entry;
    const QStringView body = line.trimmed();
    if (body.startsWith(u'@')) {
        QString rest;
        const std::optional<QStringList> word = cutFields(body, 1, rest);
        if (word->first() == u"@reboot") {
            reason = u"@reboot 在开机时执行，任务没有这样的时间"_s;
            return std::nullopt;
        }
        const std::optional<QString> fields = cronFieldsOfKeyword(word->first());
        if (!fields) {
            reason = u"无法解析：不认识的 "_s + word->first();
            return std::nullopt;
        }
        entry.fields = fields->split(u' ');
        entry.command = rest;
    } else {
        const std::optional<QStringList> fields = cutFields(body, 5, entry.command);
        if (!fields) {
            reason = u"无法解析：时间字段不足五个"_s;
            return std::nullopt;
        }
        entry.fields = *fields;
    }
    if (entry.command.isEmpty()) {
        reason = u"无法解析：没有命令"_s;
        return std::nullopt;
    }
    return entry;
}

QString joinValues(const QList<int> &values)
{
    QStringList texts;
    for (const int value : values)
        texts.append(QString::number(value));
    return texts.join(u',');
}

// The four lists of a task line (minutes, hours, weekdays, days) for the fields, or nothing with
// the reason. `testedWeekdays`, when not empty, restricts the weekdays further (the export's
// weekday test in the command).
std::optional<QStringList> scheduleLists(const QStringList &fields, const QList<int> &testedWeekdays, QString &reason)
{
    const CronFieldRule *rules[]
        = {&kCronMinuteRule, &kCronHourRule, &kCronDayRule, &kCronMonthRule, &kCronWeekdayRule};
    CronField parsed[5];
    for (int i = 0; i < 5; ++i) {
        const std::optional<CronField> field = parseCronField(fields[i], *rules[i], reason);
        if (!field) {
            reason = u"无法解析："_s + reason;
            return std::nullopt;
        }
        parsed[i] = *field;
    }
    const CronField &minutes = parsed[0];
    const CronField &hours = parsed[1];
    const CronField &days = parsed[2];
    const CronField &weekdays = parsed[4];
    if (!parsed[3].full) {
        reason = u"月份字段 '"_s + fields[3] + u"' 不是 *：任务没有月份列表"_s;
        return std::nullopt;
    }
    const bool dayFree = days.star && days.full;
    const bool weekdayFree = weekdays.star && weekdays.full;
    if (!dayFree && !weekdayFree) {
        reason = u"日期字段与星期字段都有限制：cron 在两者之一符合时就执行，一个任务无法这样表达"_s;
        return std::nullopt;
    }
    QList<int> weekdayList;
    if (fields[4] != u"*" || !testedWeekdays.isEmpty()) {
        for (int weekday = 1; weekday <= 7; ++weekday) {
            const bool inField = weekdays.values.contains(weekday) || (weekday == 7 && weekdays.values.contains(0));
            if (inField && (testedWeekdays.isEmpty() || testedWeekdays.contains(weekday)))
                weekdayList.append(weekday);
        }
    }
    if (weekdayList.isEmpty() && (fields[4] != u"*" || !testedWeekdays.isEmpty())) {
        reason = u"星期字段与命令中的星期判断没有共同的日子"_s;
        return std::nullopt;
    }
    return QStringList {
        joinValues(minutes.values),
        fields[1] == u"*" ? QString() : joinValues(hours.values),
        joinValues(weekdayList),
        fields[2] == u"*" ? QString() : joinValues(days.values),
    };
}

// The command's address, and the weekdays the export's weekday test allows (empty: no test).
std::optional<QString> commandAddress(const QString &command, QList<int> &testedWeekdays, QString &reason)
{
    QString shellCommand = cronCommandText(command);
    static const QRegularExpression weekdayTest(u"^case \\$\\(date \\+%u\\) in ([1-7](?:\\|[1-7])*)\\) (.*);; esac$"_s);
    if (const QRegularExpressionMatch match = weekdayTest.match(shellCommand); match.hasMatch()) {
        for (const QString &day : match.captured(1).split(u'|'))
            testedWeekdays.append(day.toInt());
        shellCommand = match.captured(2);
    }
    QString why;
    const std::optional<QStringList> words = splitShellWords(shellCommand, why);
    std::optional<QString> address;
    if (words)
        address = webRequestAddress(*words, why);
    if (!address)
        reason = u"命令不是一次网页访问："_s + why;
    return address;
}

// Words that a comment holds when it is a crontab line put out of use, or the heading of the
// file that `crontab -e` starts with: not a name.
bool commentIsNoName(const QString &text)
{
    if (text == u"m h  dom mon dow   command" || text == u"m h dom mon dow command")
        return true;
    QString reason;
    if (text.startsWith(u'@'))
        return readEntry(text, reason).has_value() || text.startsWith(u"@reboot");
    if (text.isEmpty() || !(text[0].isDigit() || text[0] == u'*'))
        return false;
    const std::optional<CronEntry> entry = readEntry(text, reason);
    if (!entry)
        return false;
    const CronFieldRule *rules[]
        = {&kCronMinuteRule, &kCronHourRule, &kCronDayRule, &kCronMonthRule, &kCronWeekdayRule};
    for (int i = 0; i < 5; ++i) {
        if (!parseCronField(entry->fields[i], *rules[i], reason))
            return false;
    }
    return true;
}

// The name a comment line gives, or the empty text.
QString commentName(QStringView comment)
{
    qsizetype start = 0;
    while (start < comment.size() && (comment[start] == u'#' || isBlank(comment[start])))
        ++start;
    QString text = trimControlChars(comment.sliced(start));
    static const QRegularExpression exportForm(u"^第[0-9]+行 任务 '(.*)'$"_s);
    if (const QRegularExpressionMatch match = exportForm.match(text); match.hasMatch()) {
        if (const std::optional<QString> name = readPrintableText(match.captured(1)))
            return trimControlChars(*name);
    }
    if (commentIsNoName(text))
        return QString();
    return text;
}

// Host and path of the address, without scheme, user, password, query or fragment.
QString addressName(const QString &address)
{
    QString text = maskedAddress(address);
    for (const QStringView scheme : {u"https://", u"http://"}) {
        if (text.startsWith(scheme)) {
            text = text.mid(scheme.size());
            break;
        }
    }
    qsizetype authorityEnd = 0;
    while (authorityEnd < text.size() && text[authorityEnd] != u'/' && text[authorityEnd] != u'?'
        && text[authorityEnd] != u'#')
        ++authorityEnd;
    const qsizetype at = text.first(authorityEnd).lastIndexOf(u'@');
    QString name = text.first(authorityEnd).mid(at + 1);
    QString path = text.mid(authorityEnd);
    const qsizetype end = path.indexOf(QRegularExpression(u"[?#]"_s));
    if (end >= 0)
        path.truncate(end);
    name += path;
    while (name.endsWith(u'/'))
        name.chop(1);
    name = trimControlChars(name);
    return name.isEmpty() ? u"任务"_s : name;
}

} // namespace

QString cronCommandText(QStringView command)
{
    QString result;
    result.reserve(command.size());
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (c == u'\\' && i + 1 < command.size() && (command[i + 1] == u'\\' || command[i + 1] == u'%'))
            result.append(command[++i]);
        else if (c == u'%')
            break;
        else
            result.append(c);
    }
    return result;
}

CrontabImport importCrontab(QStringView crontab, const QStringList &existingTaskLines)
{
    CrontabImport result;
    UniqueNames names(stampKey);
    for (const QString &line : existingTaskLines) {
        const qsizetype bar = line.indexOf(u'|');
        if (bar >= 0)
            names.reserve(line.first(bar));
    }
    QString comment; // the comment line just above, when there is one
    int lineNumber = 0;
    for (QStringView line : crontab.tokenize(u'\n')) {
        ++lineNumber;
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QStringView body = line.trimmed();
        const QString above = std::exchange(comment, QString());
        if (body.isEmpty())
            continue;
        if (body.startsWith(u'#')) {
            comment = body.toString();
            continue;
        }
        if (!body[0].isDigit() && body[0] != u'*' && body[0] != u'@') {
            // NAME=value sets cron's environment for the lines after it.
            if (body.contains(u'='))
                continue;
            result.refused.append({lineNumber, u"无法解析：既不是任务行也不是环境变量"_s});
            continue;
        }
        QString reason;
        const std::optional<CronEntry> entry = readEntry(body, reason);
        // The schedule is judged first, so a line that fails both is refused for its time.
        QList<int> testedWeekdays;
        std::optional<QString> address;
        std::optional<QStringList> lists;
        if (entry && scheduleLists(entry->fields, {}, reason))
            address = commandAddress(entry->command, testedWeekdays, reason);
        if (address)
            lists = scheduleLists(entry->fields, testedWeekdays, reason);
        if (!lists) {
            result.refused.append({lineNumber, reason});
            continue;
        }
        QString name = commentName(above);
        if (name.isEmpty())
            name = addressName(*address);
        name.replace(u'|', u'/');
        name = names.claim(name);
        const QStringList fields {
            name, (*lists)[0], (*lists)[1], (*lists)[2], (*lists)[3], QString(), kEnabledText.toString(), *address};
        result.tasks.append({lineNumber, fields.join(u'|')});
    }
    return result;
}
