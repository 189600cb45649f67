#include "gui/window_records.h"

#include "engine/visit_limits_in_use.h"
#include "gui/process_values.h"
#include "gui/run_history_window.h"
#include "gui/settings_dialog.h"
#include "gui/task_tool_tip.h"
#include "gui/window_run_recorder.h"
#include "records/run_store.h"
#include "records/run_summary.h"
#include "settings/visit_settings.h"
#include "ui/handler_guard.h"

#include <QDateTime>
#include <QDir>

WindowRecords::WindowRecords(QWidget *window, ShowAlert showAlert)
    : m_window(window), m_showAlert(std::move(showAlert)), m_settings(loadAppSettings())
{
    useHttpsOptions(httpsOptionsOf(m_settings));
    useVisitLimits(visitLimitsOf(m_settings));
    // runs.db beside task.txt, which is always read from the working directory. Its writer opens
    // it while the window builds its controls; finishOpening() waits for that.
    m_runStore = std::make_unique<RunStore>(
        QDir::currentPath(), retentionPolicyOf(m_settings), RunStoreOptions {.openInBackground = true});
    m_recorder = std::make_unique<WindowRunRecorder>(
        *m_runStore, this, [this](const RunRecord &run) { runGuarded([this, run] { runRecorded(run); }); },
        [this] { runGuarded([this] { cycleEnded(); }); });
    m_cycleAlertHold.setSingleShot(true);
    m_cycleAlertHold.setInterval(kCycleAlertHoldMs);
    connect(&m_cycleAlertHold, &QTimer::timeout, this,
        [this] { runGuarded([this] { showNotice(m_alertCycle.takeNotice()); }); });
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
    return m_recorder.get();
}

void WindowRecords::noteCycleEnded()
{
    m_recorder->cycleEnded();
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
}

void WindowRecords::runRecorded(const RunRecord &run)
{
    const std::optional<Alert> said = m_alertPolicy.observe(run, m_settings.alertsEnabled);
    if (!said)
        return;
    if (run.trigger == RunRecord::Trigger::Manual) {
        // The operator asked for this run and waits for its outcome.
        alert(said);
        return;
    }
    m_alertCycle.add(*said);
    if (!m_cycleAlertHold.isActive())
        m_cycleAlertHold.start();
}

void WindowRecords::cycleEnded()
{
    m_cycleAlertHold.stop();
    showNotice(m_alertCycle.endCycle());
}

void WindowRecords::runRecordsFaultChanged()
{
    const RunStoreFault fault = m_runStore->fault();
    if (m_faultFollower.follow(fault).began)
        alert(m_alertPolicy.observeRecordsFault(fault, QDateTime::currentMSecsSinceEpoch(), m_settings.alertsEnabled));
}

void WindowRecords::runRecordsMovedAside()
{
    const QStringList files = m_runStore->movedAsideFiles();
    for (; m_movedAsideSaid < files.size(); ++m_movedAsideSaid)
        alert(m_alertPolicy.observeRecordsMovedAside(files.at(m_movedAsideSaid), m_settings.alertsEnabled));
}

void WindowRecords::alert(const std::optional<Alert> &alert)
{
    if (alert)
        m_showAlert(alertNotice({*alert}));
}

void WindowRecords::showNotice(const std::optional<AlertNotice> &notice)
{
    if (notice)
        m_showAlert(*notice);
}
