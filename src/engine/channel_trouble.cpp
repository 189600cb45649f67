#include "engine/channel_trouble.h"

#include <utility>

using namespace Qt::StringLiterals;

ChannelTrouble::ChannelTrouble(QString channel, qint64 intervalMs)
    : m_channel(std::move(channel)), m_intervalMs(intervalMs)
{
}

std::optional<QString> ChannelTrouble::failed(const QString &reason, qint64 nowMs)
{
    ++m_lostSinceSaid;
    if (m_saidMs && nowMs - *m_saidMs < m_intervalMs)
        return std::nullopt;
    QString line = u"%1发送失败：%2"_s.arg(m_channel, reason);
    if (m_lostSinceSaid > 1)
        line += u"（上次提示以来共 %1 条告警未送达）"_s.arg(m_lostSinceSaid);
    line += u"；一小时内不再重复提示"_s;
    m_saidMs = nowMs;
    m_lostSinceSaid = 0;
    return line;
}
