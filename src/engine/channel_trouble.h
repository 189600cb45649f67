#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// When a channel's trouble is said: a channel that keeps failing (a web hook that is down, a
// command that fails) is said once an hour at most, with the count of alerts it lost since it
// was last said, not once per alert.
class ChannelTrouble {
public:
    static constexpr qint64 kIntervalMs = qint64 {60} * 60 * 1000;

    // `channel` names it in the texts ("告警网络钩子 http://…").
    explicit ChannelTrouble(QString channel, qint64 intervalMs = kIntervalMs);

    // An alert was not sent for `reason`: the line to say now, if any.
    std::optional<QString> failed(const QString &reason, qint64 nowMs);
    // An alert was sent: the count of lost ones starts again.
    void succeeded() { m_lostSinceSaid = 0; }

private:
    QString m_channel;
    qint64 m_intervalMs;
    std::optional<qint64> m_saidMs;
    qint64 m_lostSinceSaid = 0;
};
