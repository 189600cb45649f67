#include "engine/alert_cycle.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// "甲、乙、丙", or as many whole names as fit followed by "…".
QString nameList(const QStringList &names)
{
    QString list;
    for (const QString &name : names) {
        const QString longer = list.isEmpty() ? name : list + u'、' + name;
        if (longer.size() > AlertCycle::kNamesLength) {
            if (list.isEmpty())
                list = name.left(AlertCycle::kNamesLength);
            return list + u'…';
        }
        list = longer;
    }
    return list;
}

// The line of one kind: the count of its tasks, then their names.
QString kindLine(Alert::Kind kind, const QStringList &names)
{
    const QString count = QString::number(names.size());
    const QString list = nameList(names);
    switch (kind) {
    case Alert::Kind::Failed:
        return u"%1 个任务失败：%2"_s.arg(count, list);
    case Alert::Kind::StillFailing:
        return u"%1 个任务仍在失败：%2"_s.arg(count, list);
    case Alert::Kind::Missed:
        return u"%1 个任务错过了执行：%2"_s.arg(count, list);
    case Alert::Kind::Recovered:
        return u"%1 个任务已恢复：%2"_s.arg(count, list);
    case Alert::Kind::RecordsNotSaved:
    case Alert::Kind::RecordsMovedAside:
        break;
    }
    return {};
}

} // namespace

AlertNotice alertNotice(const QList<Alert> &alerts)
{
    const bool allRecovered = std::all_of(
        alerts.begin(), alerts.end(), [](const Alert &alert) { return alert.kind == Alert::Kind::Recovered; });
    AlertNotice notice;
    notice.icon = allRecovered && !alerts.isEmpty() ? AlertNotice::Icon::Information : AlertNotice::Icon::Warning;
    if (alerts.size() == 1) {
        notice.text = alerts.front().text;
        return notice;
    }
    constexpr std::array kOrder {
        Alert::Kind::Failed, Alert::Kind::StillFailing, Alert::Kind::Missed, Alert::Kind::Recovered};
    QStringList lines;
    for (const Alert::Kind kind : kOrder) {
        QStringList names;
        for (const Alert &alert : alerts) {
            if (alert.kind == kind && !names.contains(alert.taskName))
                names.append(alert.taskName);
        }
        if (!names.isEmpty())
            lines.append(kindLine(kind, names));
    }
    // Not about a task: said in its own words.
    for (const Alert &alert : alerts) {
        if (alert.kind == Alert::Kind::RecordsNotSaved && !lines.contains(alert.text))
            lines.append(alert.text);
    }
    notice.text = lines.join(u'\n');
    return notice;
}

void AlertCycle::add(const Alert &alert)
{
    m_alerts.append(alert);
    m_unshown = true;
}

std::optional<AlertNotice> AlertCycle::takeNotice()
{
    if (!std::exchange(m_unshown, false))
        return std::nullopt;
    return alertNotice(m_alerts);
}

std::optional<AlertNotice> AlertCycle::endCycle()
{
    std::optional<AlertNotice> notice = takeNotice();
    m_alerts.clear();
    return notice;
}
