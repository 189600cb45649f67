#include "engine/run_alerts.h"

RunAlerts::RunAlerts(const AppSettings &values, ShowNotice showNotice, AlertChannels::Say say,
    AlertChannels::Limits limits, QObject *parent)
    : QObject(parent),
      m_settings(values),
      m_showNotice(std::move(showNotice)),
      m_say(std::move(say)),
      m_limits(std::move(limits)),
      m_channels(std::make_unique<AlertChannels>(values, m_say, m_limits, this))
{
    m_cycleAlertHold.setSingleShot(true);
    m_cycleAlertHold.setInterval(kCycleAlertHoldMs);
    connect(&m_cycleAlertHold, &QTimer::timeout, this, [this] { giveHeld(); });
}

RunAlerts::~RunAlerts() = default;

void RunAlerts::setSettings(const AppSettings &values)
{
    const bool channelsChanged = values.alertWebhookUrl != m_settings.alertWebhookUrl
        || values.alertWebhookFormat != m_settings.alertWebhookFormat || values.alertCommand != m_settings.alertCommand
        || values.httpsEnabled != m_settings.httpsEnabled || values.httpsExtraCaFile != m_settings.httpsExtraCaFile
        || values.httpsPinnedSha256 != m_settings.httpsPinnedSha256;
    m_settings = values;
    if (channelsChanged)
        m_channels = std::make_unique<AlertChannels>(values, m_say, m_limits, this);
}

bool RunAlerts::enabled() const
{
    return (m_showNotice && m_settings.alertsEnabled) || m_channels->configured();
}

void RunAlerts::runRecorded(const RunRecord &run)
{
    const std::optional<Alert> said = m_policy.observe(run, enabled());
    if (!said)
        return;
    const AlertEvent event = alertEventOf(*said, run);
    if (run.trigger == RunRecord::Trigger::Manual) {
        // The operator asked for this run and waits for its outcome.
        show(said);
        if (m_channels->configured())
            m_channels->send(alertMessageOf({*said}, {event}));
        return;
    }
    m_cycle.add(*said);
    if (m_channels->configured()) {
        m_unsent.append(*said);
        m_unsentEvents.append(event);
    }
    if (!m_cycleAlertHold.isActive())
        m_cycleAlertHold.start();
}

void RunAlerts::giveHeld()
{
    showNotice(m_cycle.takeNotice());
    sendUnsent();
}

void RunAlerts::cycleEnded()
{
    m_cycleAlertHold.stop();
    showNotice(m_cycle.endCycle());
    sendUnsent();
}

void RunAlerts::sendUnsent()
{
    if (m_unsent.isEmpty())
        return;
    m_channels->send(alertMessageOf(std::exchange(m_unsent, {}), std::exchange(m_unsentEvents, {})));
}

void RunAlerts::recordsFaultBegan(const RunStoreFault &fault, qint64 nowMs)
{
    show(m_policy.observeRecordsFault(fault, nowMs, m_showNotice && m_settings.alertsEnabled));
}

void RunAlerts::recordsMovedAside(const QString &keptPath)
{
    show(m_policy.observeRecordsMovedAside(keptPath, m_showNotice && m_settings.alertsEnabled));
}

void RunAlerts::show(const std::optional<Alert> &alert)
{
    if (alert)
        showNotice(alertNotice({*alert}));
}

void RunAlerts::showNotice(const std::optional<AlertNotice> &notice)
{
    if (notice && m_showNotice && m_settings.alertsEnabled)
        m_showNotice(*notice);
}
