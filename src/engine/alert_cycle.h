#pragma once

#include "engine/alert_policy.h"

#include <QList>
#include <QString>

#include <optional>

// One notification: its text and its icon.
struct AlertNotice {
    enum class Icon { Information, Warning };
    Icon icon = Icon::Warning;
    QString text;

    bool operator==(const AlertNotice &) const = default;
};

// The one notification that sums up alerts given together. One alert is said in its own words
// (with the failure line); several as one line per kind, in the order failures, reminders,
// missed runs, recoveries: "3 个任务失败：甲、乙、丙". The count is always there; the names are
// cut with "…" when they do not fit in kNamesLength characters. The icon is the information
// icon when every alert is a recovery, the warning icon otherwise. Every channel that tells the
// operator (the tray, the desktop's notification service) takes its text from here.
AlertNotice alertNotice(const QList<Alert> &alerts);

// The alerts of one polling cycle, gathered into one notification: the storm of a cycle in
// which 50 tasks fail (or come back, or were missed after a stall) is one notice.
//
// The owner adds the alerts of the cycle's runs as they are recorded, and takes the notice when
// the cycle ends. A cycle can be long (visits that time out one after another): the owner may
// take the notice of the cycle so far earlier; it then covers the whole cycle again at its end,
// so a notice that replaces the earlier one loses nothing of the cycle.
class AlertCycle {
public:
    static constexpr qsizetype kNamesLength = 40;

    void add(const Alert &alert);
    // Alerts came since the last notice.
    bool hasUnshown() const { return m_unshown; }
    // The notice of every alert of the cycle so far, when any came since the last notice.
    std::optional<AlertNotice> takeNotice();
    // The cycle has ended: takeNotice(); the next alert begins a new cycle.
    std::optional<AlertNotice> endCycle();

private:
    QList<Alert> m_alerts;
    bool m_unshown = false;
};
