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

QString missedBeyondRowsText(qint64 more, const QString &lastStamp)
{
    return u"（此后另有 %1 次错过未逐条记录，最后一次在 %2）"_s.arg(more).arg(plannedMinuteText(lastStamp));
}

namespace {

QString oneLine(QString text)
{
    text.replace(u"\r\n"_s, u" "_s);
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text.trimmed();
}

} // namespace

QString runCauseText(const RunRecord &run)
{
    const QString &message = run.message;
    if (message.isEmpty())
        return oneLine(run.statusLine);
    if (message.startsWith(kVisitErrorHead))
        return oneLine(message.mid(kVisitErrorHead.size()));
    if (!message.startsWith(kVisitFailureHead))
        return oneLine(message);
    // The address and the cause are joined by ";", which either may hold too: the address is
    // known when the request failed where it began (the final address), the cause when it is
    // the status line; otherwise the first ";" divides them.
    const QString rest = message.mid(kVisitFailureHead.size());
    qsizetype split = -1;
    if (!run.statusLine.isEmpty() && rest.endsWith(u';' + run.statusLine))
        split = rest.size() - run.statusLine.size() - 1;
    else if (!run.finalAddress.isEmpty() && rest.startsWith(run.finalAddress + u';'))
        split = run.finalAddress.size();
    else
        split = rest.indexOf(u';');
    if (split < 0)
        return oneLine(rest);
    const QString address = rest.left(split);
    const QString cause = oneLine(rest.mid(split + 1));
    return address.isEmpty() ? cause : cause + u" — "_s + address;
}
