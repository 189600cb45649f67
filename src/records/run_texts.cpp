#include "records/run_texts.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

QString triggerText(RunRecord::Trigger trigger)
{
    return trigger == RunRecord::Trigger::Manual ? u"手动"_s : u"计划"_s;
}

QString outcomeText(RunRecord::Outcome outcome)
{
    switch (outcome) {
    case RunRecord::Outcome::Success:
        return u"成功"_s;
    case RunRecord::Outcome::HttpFailure:
        return u"HTTP 失败"_s;
    case RunRecord::Outcome::NetworkFailure:
        return u"网络失败"_s;
    case RunRecord::Outcome::Cancelled:
        return u"已取消"_s;
    case RunRecord::Outcome::Missed:
        return u"错过"_s;
    }
    return {};
}

QString runTimeText(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs).toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

bool isFailure(RunRecord::Outcome outcome)
{
    return outcome == RunRecord::Outcome::HttpFailure || outcome == RunRecord::Outcome::NetworkFailure;
}

QString plannedMinuteText(const QString &stamp)
{
    if (stamp.size() != 16)
        return stamp;
    return stamp.left(10) + u' ' + stamp.mid(11, 2) + u':' + stamp.mid(14, 2);
}
