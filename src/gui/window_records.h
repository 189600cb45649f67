#pragma once

#include "engine/alert_cycle.h"
#include "engine/run_alerts.h"
#include "records/store_fault.h"
#include "settings/app_settings.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;
class RunHistoryWindow;
class RunRecorder;
class RunStore;
class RunSummaryReader;
class SettingsDialog;
class NotifyingRunRecorder;
class MetricsFeed;

// The window's run records and what hangs on them: the settings file, runs.db with its writer,
// the recorder the workers write to, the summaries behind the task tooltips, the history window,
// the settings dialog and the alerts. One per main window, on the UI thread.
class WindowRecords : public QObject {
    Q_OBJECT

public:
    using ShowAlert = std::function<void(const AlertNotice &notice)>;

    // How long the alerts of a polling cycle that has not ended yet wait at most before they
    // are shown (the cycle's notice then comes again, whole, when it ends).
    static constexpr int kCycleAlertHoldMs = RunAlerts::kCycleAlertHoldMs;

    // Reads the settings file, puts its https options in use and starts opening runs.db beside
    // task.txt on the store's own thread. `window` parents the history window and the settings
    // dialog; showAlert shows one notification in the place of the previous one. The alert
    // channels of the settings file (engine/alert_channels.h) get the same alerts; their
    // trouble is said through `say` (a log view line).
    WindowRecords(QWidget *window, ShowAlert showAlert, AlertChannels::Say say = {});
    ~WindowRecords() override;

    // Waits until runs.db is open. A fault of the opening, or a damaged file moved aside, is
    // said once the event loop runs, as later ones are when they come.
    void finishOpening();

    // Where the scheduler and run now record: the store, then the alerts on this thread; with
    // [metrics] listen set (read as the window starts), the metrics count them too.
    RunRecorder *recorder() const;
    // The worker's thread (WorkerSetup::cycleBegins): the metrics time the cycle.
    void noteCycleBegins();
    // Any thread (the worker's WorkerSetup::cycleEnded): cycleEnded() on this object's thread,
    // after the runs recorded before it on the calling thread.
    void noteCycleEnded();
    // A Start: the metrics count the list's enabled and disabled tasks.
    void noteStart(const QStringList &taskLines);
    RunStore *runStore() const { return m_runStore.get(); }
    const AppSettings &settings() const { return m_settings; }

    // The tooltip of a task row: next runs, last run, the last 24 hours.
    QString toolTip(const QString &taskLine) const;

    // 执行记录 of one task, or of every task for an empty name: one non-modal window, reused.
    void showHistory(const QString &taskName);
    // 设置: the values take effect when the dialog's OK has written them.
    void showSettings();
    void applySettings(const AppSettings &values);
    RunHistoryWindow *historyWindow() const;
    SettingsDialog *settingsDialog() const;

    // A run or missed minute has been recorded (UI thread): its alert, if any, joins the
    // polling cycle's, shown when the cycle ends (or after kCycleAlertHoldMs of a long cycle).
    // A run now is not part of a cycle: its alert is shown at once.
    void runRecorded(const RunRecord &run);
    // The store's fault changed (UI thread): the start of each fault is said as an alert.
    void runRecordsFaultChanged();
    // The store moved a damaged runs.db aside (UI thread): said as an alert naming the kept file.
    void runRecordsMovedAside();
    // The worker's polling cycle has ended (UI thread): one notification sums up its alerts.
    void cycleEnded();
    // Tests: the hold of a long cycle's alerts.
    void setCycleAlertHoldMs(int ms) { m_alerts->setCycleAlertHoldMs(ms); }
    RunAlerts &alerts() { return *m_alerts; }

private:
    QWidget *m_window;
    AppSettings m_settings;
    std::unique_ptr<RunAlerts> m_alerts;
    RunStoreFaultFollower m_faultFollower;
    qsizetype m_movedAsideSaid = 0; // of the store's movedAsideFiles()
    std::unique_ptr<RunStore> m_runStore;
    std::unique_ptr<NotifyingRunRecorder> m_recorder;
    std::unique_ptr<MetricsFeed> m_metrics;
    RunRecorder *m_outerRecorder = nullptr; // m_recorder, or the metrics' recorder over it
    std::unique_ptr<RunSummaryReader> m_summaries;
    QPointer<RunHistoryWindow> m_historyWindow;
    QPointer<SettingsDialog> m_settingsDialog;
};
