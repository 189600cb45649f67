#pragma once

#include "engine/alert_policy.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// One alert about one task as the channels send it.
struct AlertEvent {
    // The event's name as the channels write it: failure, reminder, recovered, missed.
    QString event;
    QString taskName;
    QString address; // password masked (the run record's address)
    QString message; // the alert's own words, with the failure line
    qint64 timeMs = 0; // when the run ended (UTC milliseconds)

    bool operator==(const AlertEvent &) const = default;
};

// What one notice sends through every channel: one alert in its own words, or several summed up
// as the desktop notice sums them (the text of alertNotice) with each of them in the list.
struct AlertMessage {
    QList<AlertEvent> events; // never empty
    QString text; // the notice's text
    qint64 timeMs = 0;
    bool test = false; // 发送测试通知

    // The event of the message: that of its one alert, or of the gravest among several
    // (failure, then reminder, missed, recovered).
    QString event() const;
    // The task names, and their addresses, one per line in the order of the events.
    QString taskNames() const;
    QString addresses() const;
};

// The channel name of an alert's kind ("failure", ...); "" for the alerts about the run
// records, which the desktop alone shows.
QString alertEventName(Alert::Kind kind);

// The event of a run's alert, as the channels send it.
AlertEvent alertEventOf(const Alert &alert, const RunRecord &run);

// The message of alerts given together (one notice).
AlertMessage alertMessageOf(const QList<Alert> &alerts, const QList<AlertEvent> &events);

// The message 发送测试通知 sends.
AlertMessage testAlertMessage(qint64 nowMs);

// A time as the channels write it: local time in ISO 8601 with the offset from UTC
// ("2026-12-18T10:30:00+08:00").
QString alertTimeText(qint64 ms);
