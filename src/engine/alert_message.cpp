#include "engine/alert_message.h"

#include "engine/alert_cycle.h"

#include <QDateTime>
#include <QStringList>

#include <array>

using namespace Qt::StringLiterals;

namespace {

// The order in which the summed-up notice lists the kinds, gravest first.
constexpr std::array kGravity {u"failure", u"reminder", u"missed", u"recovered"};

} // namespace

QString AlertMessage::event() const
{
    for (const char16_t *name : kGravity) {
        for (const AlertEvent &one : events) {
            if (one.event == QStringView(name))
                return one.event;
        }
    }
    return events.isEmpty() ? QString() : events.front().event;
}

QString AlertMessage::taskNames() const
{
    QStringList names;
    for (const AlertEvent &one : events)
        names.append(one.taskName);
    return names.join(u'\n');
}

QString AlertMessage::addresses() const
{
    QStringList addresses;
    for (const AlertEvent &one : events)
        addresses.append(one.address);
    return addresses.join(u'\n');
}

QString alertEventName(Alert::Kind kind)
{
    switch (kind) {
    case Alert::Kind::Failed:
        return u"failure"_s;
    case Alert::Kind::StillFailing:
        return u"reminder"_s;
    case Alert::Kind::Recovered:
        return u"recovered"_s;
    case Alert::Kind::Missed:
        return u"missed"_s;
    case Alert::Kind::RecordsNotSaved:
    case Alert::Kind::RecordsMovedAside:
        break;
    }
    return {};
}

AlertEvent alertEventOf(const Alert &alert, const RunRecord &run)
{
    return AlertEvent {
        .event = alertEventName(alert.kind),
        .taskName = alert.taskName,
        .address = run.finalAddress,
        .message = alert.text,
        .timeMs = run.startedUtcMs + run.durationMs,
    };
}

AlertMessage alertMessageOf(const QList<Alert> &alerts, const QList<AlertEvent> &events)
{
    AlertMessage message;
    message.events = events;
    message.text = alertNotice(alerts).text;
    for (const AlertEvent &one : events)
        message.timeMs = std::max(message.timeMs, one.timeMs);
    return message;
}

AlertMessage testAlertMessage(qint64 nowMs)
{
    const QString text = u"这是一条测试通知：告警渠道工作正常。"_s;
    AlertMessage message;
    message.events.append(
        AlertEvent {.event = u"test"_s, .taskName = u"测试通知"_s, .address = {}, .message = text, .timeMs = nowMs});
    message.text = text;
    message.timeMs = nowMs;
    message.test = true;
    return message;
}

QString alertTimeText(qint64 ms)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}
