#pragma once

#include "gui/form3_controls.h"
#include "tasks/editor_values.h"

#include <QWidget>

#include <memory>

class LogViewWriter;
class QModelIndex;
class RealScheduler;
class SelectItemRelay;
class WindowRecords;

// The main window: the task table, four buttons, the page area with the editor page and the
// log page (no tabs), the tray icon. The program has exactly one, named Form3, from start-up
// to the end. It owns the scheduler that its Start and Stop buttons drive, and ends it when it
// closes.
//
// Every control event runs its handler through runGuarded(): an error that leaves a handler
// shows in the error box and the window keeps what the handler changed before.
class TForm3 : public QWidget, public Form3Controls {
    Q_OBJECT

public:
    // Creates the scheduler, builds the window from its layout, puts the tray icon into the
    // notification area, registers the log view and the message box with the run log, then
    // runs FormCreate.
    explicit TForm3(QWidget *parent = nullptr);
    // A window destroyed without having been closed runs FormClose first.
    ~TForm3() override;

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

    // Scheduler.
    void Button4Click();
    void Button5Click();
    // Called once when the window closes, before any widget is destroyed: ends the scheduler
    // and closes the hand-over to the UI thread (the only place that closes it).
    void FormClose();

    // Task editor.
    void ClearEditor();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button6Click();
    // For every change of a row's selected state: first the row that lost it, then the one
    // that gained it. The row is its position in the table.
    void ListView1SelectItem(int row, bool selected);

    // The table's context menu at pos (viewport coordinates): 立即执行, 执行记录, 设置…. It
    // acts on the row under pos, or on every task over empty space (立即执行 is then off). The
    // right press before it has selected and reported as any press does.
    void showTaskTableMenu(const QPoint &pos);
    // The same menu from the keyboard (the Menu key, Shift+F10, while the table has the focus):
    // for the selected row, below it, or for every task when no row is selected.
    void showTaskTableMenuFromKeyboard();
    // 立即执行: one visit of the task off the UI thread, as a scheduled run logs and records it
    // (trigger manual); a second one of the same task while the first runs is refused with a
    // message. Once it has started, the log page shows, where its run line comes, unless the
    // editor holds a change not saved yet (editorHasUnsavedChange).
    void runNowClick(const QString &taskLine);
    // The editor's fields differ from what New or the row selection last put in them: the task
    // as it was loaded (or the empty fields of a new task). A Save or a row selection makes them
    // the new starting point.
    bool editorHasUnsavedChange() const;

    // The run records, the history window, the settings and the alerts.
    WindowRecords &records() const { return *m_records; }

Q_SIGNALS:
    // The window was closed (after FormClose): the process ends.
    void closed();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createTrayIcon();
    void wireEvents();
    void appendLogViewLine(const QString &line);
    // The editor's fields as they stand (what Save would check and store).
    EditorValues editorValues() const;
    void showTaskTableMenuFor(const QModelIndex &index, const QPoint &globalPos);

    // Before the scheduler, so that the store outlives the workers that record into it.
    std::unique_ptr<WindowRecords> m_records;
    std::unique_ptr<RealScheduler> m_scheduler;
    SelectItemRelay *m_selectItemRelay = nullptr;
    std::unique_ptr<LogViewWriter> m_logViewWriter;
    EditorValues m_editorLoaded; // what New or the row selection last put in the editor
    bool m_closeHandled = false;
};
