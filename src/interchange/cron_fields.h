#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// One of cron's five time fields as Debian's cron reads it: elements separated by ",", each "*",
// a number or a range "a-b", optionally followed by a step "/n" ("*/15", "1-31/2"); months and
// weekdays also by their English three-letter names in any letter case ("jan", "Mon-Fri").
struct CronFieldRule {
    int low;
    int high;
    const char16_t *const *names = nullptr; // for low, low + 1, ...; nothing when the field has none
};

extern const CronFieldRule kCronMinuteRule; // 0-59
extern const CronFieldRule kCronHourRule; // 0-23
extern const CronFieldRule kCronDayRule; // 1-31
extern const CronFieldRule kCronMonthRule; // 1-12, jan-dec
extern const CronFieldRule kCronWeekdayRule; // 0-7, sun-sat; 0 and 7 are Sunday

struct CronField {
    QList<int> values; // ascending, without repeats
    // Written "*" or "*/n": cron then treats the day and weekday fields as not restricting, when
    // the other one is (it ORs two fields only when neither begins with "*").
    bool star = false;
    // Every value of the field's range (for weekdays: 0 to 6, Sunday either way).
    bool full = false;
};

// The field, or nothing with the reason in words.
std::optional<CronField> parseCronField(QStringView text, const CronFieldRule &rule, QString &reason);

// The five fields for one of cron's "@" words (@hourly, @daily, @midnight, @weekly, @monthly,
// @yearly, @annually); nothing for any other (@reboot has no time).
std::optional<QString> cronFieldsOfKeyword(QStringView keyword);
