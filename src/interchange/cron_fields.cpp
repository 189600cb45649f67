#include "interchange/cron_fields.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const char16_t *const kMonthNames[]
    = {u"jan", u"feb", u"mar", u"apr", u"may", u"jun", u"jul", u"aug", u"sep", u"oct", u"nov", u"dec", nullptr};
const char16_t *const kWeekdayNames[] = {u"sun", u"mon", u"tue", u"wed", u"thu", u"fri", u"sat", nullptr};

std::optional<int> readValue(QStringView text, const CronFieldRule &rule)
{
    if (text.isEmpty())
        return std::nullopt;
    if (rule.names && text.size() == 3) {
        for (int i = 0; rule.names[i]; ++i) {
            if (text.compare(QStringView(rule.names[i]), Qt::CaseInsensitive) == 0)
                return rule.low + i;
        }
    }
    if (text.size() > 4 || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const int value = text.toInt();
    if (value < rule.low || value > rule.high)
        return std::nullopt;
    return value;
}

} // namespace

const CronFieldRule kCronMinuteRule {0, 59};
const CronFieldRule kCronHourRule {0, 23};
const CronFieldRule kCronDayRule {1, 31};
const CronFieldRule kCronMonthRule {1, 12, kMonthNames};
const CronFieldRule kCronWeekdayRule {0, 7, kWeekdayNames};

std::optional<CronField> parseCronField(QStringView text, const CronFieldRule &rule, QString &reason)
{
    CronField field;
    field.star = text.startsWith(u'*');
    const auto refuse = [&](QStringView element) {
        reason = u"无法解析的 cron 字段 '"_s + text.toString() + u"'（"_s + element.toString() + u"）"_s;
        return std::nullopt;
    };
    if (text.isEmpty())
        return refuse(text);
    for (const QStringView element : text.tokenize(u',')) {
        QStringView range = element;
        int step = 1;
        if (const qsizetype slash = element.indexOf(u'/'); slash >= 0) {
            const QStringView stepText = element.sliced(slash + 1);
            range = element.first(slash);
            if (stepText.isEmpty() || stepText.size() > 4
                || !std::all_of(stepText.begin(), stepText.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
                return refuse(element);
            step = stepText.toInt();
            // A step needs a range to walk ("5/10" is no field of Debian's cron).
            if (step < 1 || (range != u"*" && !range.contains(u'-')))
                return refuse(element);
        }
        int first = rule.low;
        int last = rule.high;
        if (range != u"*") {
            const qsizetype dash = range.indexOf(u'-');
            const std::optional<int> a = readValue(dash < 0 ? range : range.first(dash), rule);
            const std::optional<int> b = dash < 0 ? a : readValue(range.sliced(dash + 1), rule);
            if (!a || !b || *a > *b)
                return refuse(element);
            first = *a;
            last = *b;
        }
        for (int value = first; value <= last; value += step)
            field.values.append(value);
    }
    std::sort(field.values.begin(), field.values.end());
    field.values.erase(std::unique(field.values.begin(), field.values.end()), field.values.end());
    const bool weekdays = rule.names == kWeekdayNames;
    int count = 0;
    for (int value = rule.low; value <= (weekdays ? 6 : rule.high); ++value) {
        const bool has = field.values.contains(value) || (weekdays && value == 0 && field.values.contains(7));
        count += has ? 1 : 0;
    }
    field.full = count == (weekdays ? 7 : rule.high - rule.low + 1);
    return field;
}

std::optional<QString> cronFieldsOfKeyword(QStringView keyword)
{
    struct Keyword {
        QStringView word;
        QStringView fields;
    };
    static constexpr Keyword kKeywords[] = {
        {u"@hourly", u"0 * * * *"},
        {u"@daily", u"0 0 * * *"},
        {u"@midnight", u"0 0 * * *"},
        {u"@weekly", u"0 0 * * 0"},
        {u"@monthly", u"0 0 1 * *"},
        {u"@yearly", u"0 0 1 1 *"},
        {u"@annually", u"0 0 1 1 *"},
    };
    for (const Keyword &entry : kKeywords) {
        if (entry.word == keyword)
            return entry.fields.toString();
    }
    return std::nullopt;
}
