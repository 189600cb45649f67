#pragma once

#include "engine/alert_channels.h"
#include "engine/alert_cycle.h"
#include "engine/alert_message.h"
#include "engine/alert_policy.h"
#include "records/store_fault.h"
#include "settings/app_settings.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

// The alerts of the recorded runs, as the window and the headless service both give them: the
// policy decides per task (AlertPolicy), a polling cycle's alerts are summed up into one notice
// (AlertCycle), shown on the desktop (the window) and sent through the channels of the settings
// file (AlertChannels). A channel gets each alert once: what a long cycle showed after the hold
// is not sent again at its end. On the owner's thread, with an event loop.
class RunAlerts : public QObject {
public:
    // Shows one notification in the place of the previous one; empty: no desktop (the service).
    using ShowNotice = std::function<void(const AlertNotice &notice)>;

    // How long the alerts of a polling cycle that has not ended yet wait at most before they
    // are given (the desktop's notice then comes again, whole, when the cycle ends).
    static constexpr int kCycleAlertHoldMs = 60 * 1000;

    RunAlerts(const AppSettings &values, ShowNotice showNotice, AlertChannels::Say say,
        AlertChannels::Limits limits = {}, QObject *parent = nullptr);
    ~RunAlerts() override;

    // New settings: the desktop switch and the channels (made again).
    void setSettings(const AppSettings &values);
    // Whether anything is told: the desktop switch (with a desktop) or a channel.
    bool enabled() const;
    AlertChannels &channels() { return *m_channels; }

    // A run or missed minute has been recorded: its alert, if any, joins the polling cycle's,
    // given when the cycle ends (or after the hold of a long cycle). A run now is not part of a
    // cycle: its alert is given at once.
    void runRecorded(const RunRecord &run);
    // The worker's polling cycle has ended: one notice sums up its alerts.
    void cycleEnded();
    // The run records' faults and moved-aside files: shown on the desktop (the service writes
    // them to standard error).
    void recordsFaultBegan(const RunStoreFault &fault, qint64 nowMs);
    void recordsMovedAside(const QString &keptPath);

    // Tests: the hold of a long cycle's alerts.
    void setCycleAlertHoldMs(int ms) { m_cycleAlertHold.setInterval(ms); }

private:
    void giveHeld();
    void show(const std::optional<Alert> &alert);
    void showNotice(const std::optional<AlertNotice> &notice);
    void sendUnsent();

    AppSettings m_settings;
    ShowNotice m_showNotice;
    AlertChannels::Say m_say;
    AlertChannels::Limits m_limits;
    std::unique_ptr<AlertChannels> m_channels;
    AlertPolicy m_policy;
    AlertCycle m_cycle;
    // The cycle's alerts not yet sent through the channels, with their events.
    QList<Alert> m_unsent;
    QList<AlertEvent> m_unsentEvents;
    QTimer m_cycleAlertHold;
};
