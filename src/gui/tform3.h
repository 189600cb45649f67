#pragma once

#include "engine/alert_policy.h"
#include "settings/app_settings.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QTreeView;
class RunHistoryWindow;
class RunStore;
class RunSummaryReader;
class RealScheduler;
class SettingsDialog;
class WindowRunRecorder;
class LogViewWriter;
class SelectItemRelay;
class TaskTableModel;

// The main window: the task table, four buttons, the page area with the editor page and the
// log page (no tabs), the tray icon. The program has exactly one, named Form3, from start-up
// to the end. It owns the scheduler that its Start and Stop buttons drive, and ends it when it
// closes.
//
// Every control event runs its handler through runGuarded(): an error that leaves a handler
// shows in the error box and the window keeps what the handler changed before.
class TForm3 : public QWidget {
    Q_OBJECT

public:
    // Creates the scheduler, builds the window from its layout, puts the tray icon into the
    // notification area, registers the log view and the message box with the run log, then
    // runs FormCreate.
    explicit TForm3(QWidget *parent = nullptr);
    // A window destroyed without having been closed runs FormClose first.
    ~TForm3() override;

    // Controls, in the order of the form's declaration; the owner is the window.
    QTreeView *ListView1; // over TaskTable
    TaskTableModel *TaskTable; // the rows ListView1 shows
    QLabel *Label5;
    QPushButton *Button2;
    QPushButton *Button3;
    QPushButton *Button4;
    QPushButton *Button5;
    QStackedWidget *PageControl1;
    QWidget *TabSheet1; // editor page
    QWidget *TabSheet2; // log page
    QLabel *Label6;
    QLabel *Label1;
    QLabel *Label2;
    QLabel *Label3;
    QLabel *Label7;
    QLineEdit *Edit5;
    QLineEdit *Edit4;
    QLineEdit *Edit3;
    QLineEdit *Edit2;
    QLineEdit *Edit1;
    QCheckBox *CheckBox1;
    QListWidget *ListBox1;
    QLabel *Label4;
    QPushButton *Button1;
    QPushButton *Button6;
    QPlainTextEdit *RichEdit1;
    QSystemTrayIcon *TrayIcon1;
    QCheckBox *CheckBox2; // the hidden trace switch; Ctrl+Shift+L shows or hides it
    // The application's minimise event (ApplicationEvents1) arrives through changeEvent().
    QLabel *Label8;

    // Start-up of the window: lists, log page, task file, table, first log line, tray icon.
    void FormCreate();
    void ShowEditPage();
    void ShowLogPage();
    // Rebuilds every row from TaskLines; no row is selected afterwards and no selection
    // change is reported.
    void RefreshTaskTable();
    void Label8Click();
    void TrayIcon1Click();
    void ApplicationEvents1Minimize();

    // Scheduler: tform3_scheduler.cpp.
    void Button4Click();
    void Button5Click();
    // Called once when the window closes, before any widget is destroyed: ends the scheduler
    // and closes the hand-over to the UI thread (the only place that closes it).
    void FormClose();

    // Task editor: tform3_editor.cpp.
    void ClearEditor();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button6Click();
    // For every change of a row's selected state: first the row that lost it, then the one
    // that gained it. The row is its position in the table.
    void ListView1SelectItem(int row, bool selected);

    // Run records, alerts and settings: tform3_records.cpp.
    //
    // The table's context menu at pos (viewport coordinates): 立即执行, 执行记录, 设置…. It
    // acts on the row under pos, or on every task over empty space (立即执行 is then off). The
    // right press before it has selected and reported as any press does.
    void ShowTaskTableMenu(const QPoint &pos);
    // 立即执行: one visit of the task off the UI thread, as a scheduled run logs and records it
    // (trigger manual); a second one of the same task while the first runs is refused with a
    // message.
    void RunNowClick(const QString &taskLine);
    // 执行记录 of one task, or of every task for an empty name: one non-modal window, reused.
    void ShowRunHistory(const QString &taskName);
    // 设置: the values take effect when the dialog's OK has written them.
    void ShowSettings();
    void applySettings(const AppSettings &values);
    // A run or missed minute has been recorded (UI thread): gives its alert, if any.
    void runRecorded(const RunRecord &run);
    // The store's first fault (UI thread): said once as an alert.
    void runRecordsFault(const QString &text);

    RunStore *runStore() const { return m_runStore.get(); }
    RunHistoryWindow *historyWindow() const;
    SettingsDialog *settingsDialog() const;
    const AppSettings &settings() const { return m_settings; }

Q_SIGNALS:
    // The window was closed (after FormClose): the process ends.
    void closed();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createTopControls();
    void createTaskTable();
    void createEditorPage();
    void createLogPage();
    void createTrayIcon();
    void nameControls();
    void setTabOrder();
    void wireEvents();
    void appendLogViewLine(const QString &line);
    void createScheduler(); // tform3_scheduler.cpp
    void openRunRecords(); // tform3_records.cpp
    void finishOpeningRunRecords();
    void setUpTaskToolTips();
    void alert(const std::optional<Alert> &alert);

    AppSettings m_settings;
    AlertPolicy m_alertPolicy;
    // Before the scheduler, so that it outlives the workers that record into it.
    std::unique_ptr<RunStore> m_runStore;
    std::unique_ptr<WindowRunRecorder> m_recorder;
    std::unique_ptr<RunSummaryReader> m_summaries;
    QPointer<RunHistoryWindow> m_historyWindow;
    QPointer<SettingsDialog> m_settingsDialog;
    std::unique_ptr<RealScheduler> m_scheduler;
    SelectItemRelay *m_selectItemRelay = nullptr;
    std::unique_ptr<LogViewWriter> m_logViewWriter;
    bool m_closeHandled = false;
};
