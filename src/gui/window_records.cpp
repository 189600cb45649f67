#include "gui/window_records.h"

#include "engine/notifying_run_recorder.h"
#include "engine/visit_limits_in_use.h"
#include "gui/process_values.h"
#include "gui/run_history_window.h"
#include "gui/settings_dialog.h"
#include "gui/task_tool_tip.h"
#include "metrics/metrics_feed.h"
#include "records/run_store.h"
#include "records/run_summary.h"
#include "settings/visit_settings.h"
#include "ui/handler_guard.h"

#include <QDateTime>
#include <QDir>
#include <QTimer>

WindowRecords::WindowRecords(QWidget *window, ShowAlert showAlert, AlertChannels::Say say)
    : m_window(window),
      m_settings(loadAppSettings()),
      m_alerts(std::make_unique<RunAlerts>(m_settings, std::move(showAlert), say))
{
    useHttpsOptions(httpsOptionsOf(m_settings));
    useVisitLimits(visitLimitsOf(m_settings));
    // runs.db beside task.txt, which is always read from the working directory. Its writer opens
    // it while the window builds its controls; finishOpening() waits for that.
    m_runStore = std::make_unique<RunStore>(
        QDir::currentPath(), retentionPolicyOf(m_settings), RunStoreOptions {.openInBackground = true});
    m_recorder = std::make_unique<NotifyingRunRecorder>(
        *m_runStore, this, [this](const RunRecord &run) { runGuarded([this, run] { runRecorded(run); }); },
        [this] { runGuarded([this] { cycleEnded(); }); });
    // Metrics, when the settings file names an address. What keeps them from listening is
    // said in the log view, which exists once the event loop runs.
    m_metrics = std::make_unique<MetricsFeed>(m_settings.metricsListen, [this, say](const QString &line) {
        QTimer::singleShot(0, this, [say, line] {
            if (say)
                say(line);
        });
    });
    m_outerRecorder = m_metrics->recorderOver(m_recorder.get());
    // Opens the file only at the first tooltip, after the opening has finished.
    m_summaries = std::make_unique<RunSummaryReader>(m_runStore->databasePath());
}

WindowRecords::~WindowRecords()
{
    // The window's own child, but it reads the store, which goes with this object.
    delete m_historyWindow;
}

void WindowRecords::finishOpening()
{
    m_runStore->waitUntilOpen();
    connect(
        m_runStore.get(), &RunStore::faultChanged, this, [this] { runGuarded([this] { runRecordsFaultChanged(); }); });
    connect(m_runStore.get(), &RunStore::movedAside, this, [this] { runGuarded([this] { runRecordsMovedAside(); }); });
    // What the opening met was told before the connections: looked at once the window runs.
    QMetaObject::invokeMethod(
        this,
        [this] {
            runGuarded([this] {
                runRecordsMovedAside();
                runRecordsFaultChanged();
            });
        },
        Qt::QueuedConnection);
}

RunRecorder *WindowRecords::recorder() const
{
    return m_outerRecorder;
}

void WindowRecords::noteCycleBegins()
{
    m_metrics->cycleBegins();
}

void WindowRecords::noteCycleEnded()
{
    m_metrics->cycleEnded();
    m_recorder->cycleEnded();
}

void WindowRecords::noteStart(const QStringList &taskLines)
{
    m_metrics->countTasks(taskLines);
}

QString WindowRecords::toolTip(const QString &taskLine) const
{
    return taskToolTip(taskLine, QDateTime::currentMSecsSinceEpoch(), *m_summaries, LastRunStamps);
}

void WindowRecords::showHistory(const QString &taskName)
{
    if (m_historyWindow == nullptr)
        m_historyWindow = new RunHistoryWindow(*m_runStore, m_window);
    m_historyWindow->showTask(taskName);
    m_historyWindow->openOver(m_window);
}

RunHistoryWindow *WindowRecords::historyWindow() const
{
    return m_historyWindow;
}

SettingsDialog *WindowRecords::settingsDialog() const
{
    return m_settingsDialog;
}

void WindowRecords::showSettings()
{
    if (m_settingsDialog == nullptr) {
        m_settingsDialog = new SettingsDialog(m_settings, m_window);
        m_settingsDialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_settingsDialog, &QDialog::accepted, this,
            [this, dialog = m_settingsDialog] { applySettings(dialog->saved()); });
    }
    m_settingsDialog->show();
    m_settingsDialog->raise();
    m_settingsDialog->activateWindow();
}

void WindowRecords::applySettings(const AppSettings &values)
{
    m_settings = values;
    useHttpsOptions(httpsOptionsOf(values));
    useVisitLimits(visitLimitsOf(values));
    m_runStore->setRetentionPolicy(retentionPolicyOf(values));
    m_alerts->setSettings(values);
}

void WindowRecords::runRecorded(const RunRecord &run)
{
    m_alerts->runRecorded(run);
}

void WindowRecords::cycleEnded()
{
    m_alerts->cycleEnded();
}

void WindowRecords::runRecordsFaultChanged()
{
    const RunStoreFault fault = m_runStore->fault();
    if (m_faultFollower.follow(fault).began)
        m_alerts->recordsFaultBegan(fault, QDateTime::currentMSecsSinceEpoch());
}

void WindowRecords::runRecordsMovedAside()
{
    const QStringList files = m_runStore->movedAsideFiles();
    for (; m_movedAsideSaid < files.size(); ++m_movedAsideSaid)
        m_alerts->recordsMovedAside(files.at(m_movedAsideSaid));
}
