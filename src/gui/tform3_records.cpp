#include "gui/tform3.h"

#include "engine/real_scheduler.h"
#include "gui/process_values.h"
#include "gui/run_history_window.h"
#include "gui/settings_dialog.h"
#include "gui/task_table_model.h"
#include "gui/task_tool_tip.h"
#include "gui/window_run_recorder.h"
#include "records/run_store.h"
#include "records/run_summary.h"
#include "settings/visit_settings.h"
#include "tasks/task_line.h"
#include "ui/desktop_alert.h"
#include "ui/handler_guard.h"
#include "ui/message_boxes.h"

#include <QDateTime>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTreeView>

using namespace Qt::StringLiterals;

void TForm3::openRunRecords()
{
    m_settings = loadAppSettings();
    useHttpsOptions(httpsOptionsOf(m_settings));
    // runs.db beside task.txt, which is always read from the working directory. Its writer opens
    // it while the window builds its controls; finishOpeningRunRecords() waits for that.
    m_runStore = std::make_unique<RunStore>(
        QDir::currentPath(), retentionPolicyOf(m_settings), RunStoreOptions {.openInBackground = true});
    m_recorder = std::make_unique<WindowRunRecorder>(
        *m_runStore, this, [this](const RunRecord &run) { runGuarded([this, run] { runRecorded(run); }); });
    // Opens the file only at the first tooltip, after the opening has finished.
    m_summaries = std::make_unique<RunSummaryReader>(m_runStore->databasePath());
}

void TForm3::finishOpeningRunRecords()
{
    // A fault of the opening itself is noted before the wait ends, so, as always, only later
    // faults reach the alerts.
    m_runStore->waitUntilOpen();
    connect(m_runStore.get(), &RunStore::firstFault, this,
        [this](const QString &text) { runGuarded([this, text] { runRecordsFault(text); }); });
}

RunHistoryWindow *TForm3::historyWindow() const
{
    return m_historyWindow;
}

SettingsDialog *TForm3::settingsDialog() const
{
    return m_settingsDialog;
}

void TForm3::setUpTaskToolTips()
{
    TaskTable->setToolTipSource([this](int row) {
        return taskToolTip(TaskTable->line(row), QDateTime::currentMSecsSinceEpoch(), *m_summaries, LastRunStamps);
    });
}

void TForm3::ShowTaskTableMenu(const QPoint &pos)
{
    const QModelIndex index = ListView1->indexAt(pos);
    // The task as the row shows it now: a later rebuild of the rows does not change what the
    // menu acts on.
    const QString name = index.isValid() ? TaskTable->cellText(index.row(), TaskField::kName + 1) : QString();
    const QString line = index.isValid() ? TaskTable->line(index.row()) : QString();

    auto *menu = new QMenu(ListView1);
    menu->setObjectName(u"TaskTableMenu"_s);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *runNow = menu->addAction(u"立即执行"_s);
    runNow->setEnabled(index.isValid());
    connect(runNow, &QAction::triggered, this, [this, line] { runGuarded([this, line] { RunNowClick(line); }); });
    QAction *history = menu->addAction(u"执行记录"_s);
    connect(history, &QAction::triggered, this, [this, name] { runGuarded([this, name] { ShowRunHistory(name); }); });
    menu->addSeparator();
    QAction *settingsAction = menu->addAction(u"设置…"_s);
    connect(settingsAction, &QAction::triggered, this, [this] { runGuarded([this] { ShowSettings(); }); });
    // Not exec(): the handlers' event loop stays the window's own.
    menu->popup(ListView1->viewport()->mapToGlobal(pos));
}

void TForm3::RunNowClick(const QString &taskLine)
{
    const TaskRecord fields = SplitTaskLine(taskLine);
    const QString name = fields.value(TaskField::kName);
    if (m_scheduler->manualRuns().start(name, fields.value(TaskField::kAddress)) == ManualRuns::Start::AlreadyRunning)
        ShowMessage(ManualRuns::refusalText(name));
}

void TForm3::ShowRunHistory(const QString &taskName)
{
    if (m_historyWindow == nullptr)
        m_historyWindow = new RunHistoryWindow(*m_runStore, this);
    m_historyWindow->showTask(taskName);
    m_historyWindow->show();
    m_historyWindow->raise();
    m_historyWindow->activateWindow();
}

void TForm3::ShowSettings()
{
    if (m_settingsDialog == nullptr) {
        m_settingsDialog = new SettingsDialog(m_settings, this);
        m_settingsDialog->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_settingsDialog, &QDialog::accepted, this,
            [this, dialog = m_settingsDialog] { applySettings(dialog->saved()); });
    }
    m_settingsDialog->show();
    m_settingsDialog->raise();
    m_settingsDialog->activateWindow();
}

void TForm3::applySettings(const AppSettings &values)
{
    m_settings = values;
    useHttpsOptions(httpsOptionsOf(values));
    m_runStore->setRetentionPolicy(retentionPolicyOf(values));
}

void TForm3::runRecorded(const RunRecord &run)
{
    alert(m_alertPolicy.observe(run, m_settings.alertsEnabled));
}

void TForm3::runRecordsFault(const QString &text)
{
    alert(m_alertPolicy.observeRecordsFault(text, m_settings.alertsEnabled));
}

void TForm3::alert(const std::optional<Alert> &alert)
{
    if (alert)
        showDesktopAlert(TrayIcon1, applicationTitle(), alert->text);
}
