#include "gui/tform3.h"

#include "core/app_error.h"
#include "core/ui_handover.h"
#include "engine/real_scheduler.h"
#include "gui/form3_layout.h"
#include "gui/maker_info.h"
#include "gui/process_values.h"
#include "gui/task_table_model.h"
#include "gui/window_records.h"
#include "log/run_log.h"
#include "settings/program_names.h"
#include "tasks/editor_values.h"
#include "tasks/integer_text.h"
#include "tasks/schedule_list.h"
#include "tasks/task_file.h"
#include "tasks/task_file_keeper.h"
#include "tasks/task_line.h"
#include "tasks/task_validation.h"
#include "ui/app_icon.h"
#include "ui/desktop_alert.h"
#include "ui/font_config_load.h"
#include "ui/handler_guard.h"
#include "ui/log_view_writer.h"
#include "ui/message_boxes.h"
#include "ui/select_item_relay.h"
#include "ui/system_tray.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFile>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTreeView>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString kTrayHint = u"澄屿定时计划任务"_s;

// How long the log view may lag behind its appends before it is repainted.
constexpr int kLogPaintDelayMs = 40;

// Added to the caption while tasks run.
const QString kRunningSuffix = u"  - 任务执行中"_s;

// The table's first column is the row number; the task's fields follow it.
constexpr int kNameColumn = TaskField::kName + 1;

// Rewrites the task file from TaskLines through the write prepared before TaskLines changed.
// Whether or not the write succeeds, the table shows TaskLines afterwards: a line kept after a
// failed write then has its row, so a second Save of the same new task meets the duplicate
// check instead of appending it again, and a deleted task's row goes away with it.
void saveTaskLines(TForm3 &form, TaskFileWrite &write)
{
    try {
        write.commit(TaskLines);
    } catch (...) {
        form.RefreshTaskTable();
        throw;
    }
}

// Says once, after the write that kept it, where the file on disk went when the window had
// not taken all of it in: another program changed it, put something else than a file in its
// place (a FIFO), or its load dropped content. (After a
// failed start-up load the error box has named the file already.)
void tellKeptFile(const TaskFileWrite &write)
{
    if (write.kept() == TaskFileKept::ChangedOnDisk)
        ShowMessage(u"任务文件已被其他程序修改，原文件已另存为："_s + write.keptPath());
    else if (write.kept() == TaskFileKept::NotARegularFile)
        ShowMessage(u"任务文件已被换成"_s + write.keptKind() + u"（不是普通文件），它已改名为："_s + write.keptPath());
    else if (write.kept() == TaskFileKept::LoadDroppedContent)
        ShowMessage(u"任务文件中有未能读入的内容，原文件已另存为："_s + write.keptPath());
}

} // namespace

TForm3::TForm3(QWidget *parent)
    : QWidget(parent,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    m_records = std::make_unique<WindowRecords>(
        this,
        [this](const AlertNotice &notice) {
            showDesktopAlert(TrayIcon1, applicationTitle(), notice.text,
                notice.icon == AlertNotice::Icon::Information ? AlertIcon::Information : AlertIcon::Warning);
        },
        // A web hook or command that keeps failing: a line in the log view, once an hour.
        [](const QString &line) { runGuarded([&line] { AppendLogLine(line); }); });
    // Over the process-wide register and run flag; every run goes to runs.db and to the alerts,
    // which sum up each polling cycle in one notification.
    m_scheduler = std::make_unique<RealScheduler>(RealScheduler::Setup {
        .runFlag = RunFlag,
        .lastRunStamps = LastRunStamps,
        .recorder = m_records->recorder(),
        .cycleBegins = [records = m_records.get()] { records->noteCycleBegins(); },
        .cycleEnded = [records = m_records.get()] { records->noteCycleEnded(); },
    });

    setWindowTitle(kWindowCaption);
    setFixedSize(611, 533);
    setFont(form3Font());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    // The tray icon lays out no text: its round trips to the display server pass while the
    // font configuration still loads (ui/font_config_load.h), which the controls then need.
    createTrayIcon();
    finishFontConfigLoad();
    layOutForm3(*this, *this);
    setObjectName(u"Form3"_s);
    TrayIcon1->setObjectName(u"TrayIcon1"_s);
    Label8->installEventFilter(this);
    // The keyboard's ways to the table's menu (showTaskTableMenuFromKeyboard).
    ListView1->installEventFilter(this);
    ListView1->viewport()->installEventFilter(this);
    TaskTable->setToolTipSource([this](int row) { return m_records->toolTip(TaskTable->line(row)); });
    m_logViewWriter = std::make_unique<LogViewWriter>(RichEdit1, kLogPaintDelayMs);
    wireEvents();

    setLogView([this](const QString &line) { appendLogViewLine(line); });
    setMessagePresenter([](const QString &text) { ShowMessage(text); });
    setTraceEnabled(false);

    m_records->finishOpening();
    runGuarded([this] { FormCreate(); });
    m_editorLoaded = editorValues();
}

TForm3::~TForm3()
{
    // Its workers end before the window goes, also when it was never closed (a test's window):
    // one of them may be waiting for this thread, and only the close path frees it.
    if (!m_closeHandled) {
        m_closeHandled = true;
        FormClose();
    }
    setLogView({});
    setMessagePresenter({});
}

void TForm3::createTrayIcon()
{
    TrayIcon1 = new QSystemTrayIcon(applicationIcon(), this);
    TrayIcon1->setToolTip(kTrayHint);
    TrayIcon1->show();
}

void TForm3::wireEvents()
{
    const auto wire = [this](QPushButton *button, void (TForm3::*handler)()) {
        connect(button, &QPushButton::clicked, this,
            [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); });
    };
    wire(Button1, &TForm3::Button1Click);
    wire(Button2, &TForm3::Button2Click);
    wire(Button3, &TForm3::Button3Click);
    wire(Button4, &TForm3::Button4Click);
    wire(Button5, &TForm3::Button5Click);
    wire(Button6, &TForm3::Button6Click);

    m_selectItemRelay = new SelectItemRelay(ListView1,
        [this](int row, bool selected) { runGuarded([this, row, selected] { ListView1SelectItem(row, selected); }); });

    connect(ListView1, &QWidget::customContextMenuRequested, this,
        [this](const QPoint &pos) { runGuarded([this, pos] { showTaskTableMenu(pos); }); });

    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A double click acts as a click; the right and middle buttons do nothing.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            runGuarded([this] { TrayIcon1Click(); });
    });

    connect(CheckBox2, &QCheckBox::toggled, this, [](bool checked) { setTraceEnabled(checked); });
    auto *revealTraceSwitch = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L), this);
    connect(revealTraceSwitch, &QShortcut::activated, this, [this] {
        CheckBox2->setVisible(!CheckBox2->isVisible());
        CheckBox2->raise();
    });
}

void TForm3::FormCreate()
{
    TaskLines.clear();
    LastRunStamps.clear();
    // The page area is a stack without tabs: there are no tabs of TabSheet1 and TabSheet2 to hide.
    ShowLogPage();
    TaskFile.load(TaskLines);
    RefreshTaskTable();
    RichEdit1->setPlainText(u"运行日志："_s);
    TrayIcon1->setIcon(applicationIcon());
}

void TForm3::ShowEditPage()
{
    PageControl1->setCurrentWidget(TabSheet1);
}

void TForm3::ShowLogPage()
{
    PageControl1->setCurrentWidget(TabSheet2);
}

void TForm3::RefreshTaskTable()
{
    // Removing and adding rows is not a selection change of the operator's.
    m_selectItemRelay->setPaused(true);
    const auto resume = qScopeGuard([this] { m_selectItemRelay->setPaused(false); });

    // Every refresh rebuilds the rows from a shared copy of TaskLines; the cells are cut when
    // painted, so 10,000 tasks cost no item per cell.
    TaskTable->setLines(TaskLines);
    ListView1->clearSelection();
}

void TForm3::Label8Click()
{
    // Whether a browser opened is not reported, as with any shell open.
    QDesktopServices::openUrl(tutorialPageUrl());
}

void TForm3::TrayIcon1Click()
{
    // show() keeps the window state: a window hidden while minimised comes back minimised.
    show();
    raise();
    activateWindow();
}

void TForm3::ApplicationEvents1Minimize()
{
    // Without a notification area there would be no way back to a hidden window: it then
    // stays minimised like any other window.
    if (isSystemTrayAvailable())
        hide();
}

void TForm3::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    const auto *change = static_cast<QWindowStateChangeEvent *>(event);
    if ((windowState() & Qt::WindowMinimized) && !(change->oldState() & Qt::WindowMinimized)) {
        // After the minimise has been carried out, as the application's minimise event is.
        QMetaObject::invokeMethod(
            this, [this] { runGuarded([this] { ApplicationEvents1Minimize(); }); }, Qt::QueuedConnection);
    }
}

void TForm3::closeEvent(QCloseEvent *event)
{
    if (!m_closeHandled) {
        m_closeHandled = true;
        runGuarded([this] { FormClose(); });
        TrayIcon1->hide();
        Q_EMIT closed();
    }
    event->accept();
}

bool TForm3::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Label8 && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton && Label8->rect().contains(mouse->position().toPoint()))
            runGuarded([this] { Label8Click(); });
    }
    if (watched == ListView1 || watched == ListView1->viewport()) {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const bool shiftF10 = key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier;
            if (key->key() == Qt::Key_Menu || shiftF10) {
                runGuarded([this] { showTaskTableMenuFromKeyboard(); });
                return true;
            }
        }
        // X11 turns the Menu key into a context menu request at the mouse pointer as well, over
        // whatever row it happens to be: the key press above has opened the menu already.
        if (event->type() == QEvent::ContextMenu
            && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm3::appendLogViewLine(const QString &line)
{
    // A worker waits for its line: it is let go as soon as the line is in the view's text.
    if (isLogLineHandedOver())
        m_logViewWriter->appendDeferred(line);
    else
        m_logViewWriter->appendNow(line);
}

EditorValues TForm3::editorValues() const
{
    EditorValues values;
    values.name = Edit1->text();
    values.dayList = Edit2->text();
    values.weekdayList = Edit3->text();
    values.hourList = Edit4->text();
    values.address = Edit5->text();
    values.enabled = CheckBox1->isChecked();
    for (int minute = 0; minute < kMinutesPerHour; ++minute)
        values.minutes[static_cast<size_t>(minute)] = ListBox1->item(minute)->isSelected();
    return values;
}

bool TForm3::editorHasUnsavedChange() const
{
    return editorValues() != m_editorLoaded;
}

void TForm3::ClearEditor()
{
    Edit1->clear();
    Edit2->clear();
    Edit3->clear();
    Edit4->clear();
    Edit5->clear();
    CheckBox1->setChecked(true);
    ListBox1->clearSelection();
}

void TForm3::Button3Click()
{
    if (Button5->isEnabled())
        throw AppError(u"请先停止任务！"_s);
    EditMode = kEditModeNew;
    ShowEditPage();
    ClearEditor();
    m_editorLoaded = editorValues();
}

void TForm3::ListView1SelectItem(int row, bool /*selected*/)
{
    if (row < 0 || row >= TaskTable->rowCount())
        return;
    const QString name = TaskTable->cellText(row, kNameColumn);
    EditedTaskName = name;
    EditMode = kEditModeEdit;
    ClearEditor();
    for (const QString &line : std::as_const(TaskLines)) {
        const TaskRecord fields = SplitTaskLine(line);
        if (fields.isEmpty() || fields.at(TaskField::kName) != name)
            continue;
        Edit1->setText(fields.value(TaskField::kName));
        Edit2->setText(fields.value(TaskField::kDays));
        Edit3->setText(fields.value(TaskField::kWeekdays));
        Edit4->setText(fields.value(TaskField::kHours));
        Edit5->setText(fields.value(TaskField::kAddress));
        CheckBox1->setChecked(fields.value(TaskField::kEnabled) == kEnabledText);
        for (const QString &piece : splitScheduleList(fields.value(TaskField::kMinutes))) {
            const qint32 minute = strToInt(piece);
            if (minute < 0 || minute >= kMinutesPerHour)
                throw AppError(u"List index out of bounds (%1)"_s.arg(minute));
            ListBox1->item(minute)->setSelected(true);
        }
    }
    m_editorLoaded = editorValues();
    ShowEditPage();
}

void TForm3::Button1Click()
{
    if (EditMode != kEditModeNew && EditMode != kEditModeEdit) {
        ShowLogPage();
        return;
    }

    EditorValues values = editorValues();

    QStringList tableNames;
    for (int row = 0; row < TaskTable->rowCount(); ++row)
        tableNames.append(TaskTable->cellText(row, kNameColumn));
    std::optional<int> selectedRow;
    const QModelIndexList selection = ListView1->selectionModel()->selectedRows();
    if (!selection.isEmpty())
        selectedRow = selection.first().row();

    const QString editedName = EditMode == kEditModeNew ? QString() : EditedTaskName;
    {
        // The lists that the check normalised show their new text, also when a later check fails.
        const auto showLists = qScopeGuard([&] {
            Edit2->setText(values.dayList);
            Edit3->setText(values.weekdayList);
            Edit4->setText(values.hourList);
        });
        ValidateTask(values, trimControlChars(values.name), editedName, tableNames, selectedRow);
    }
    const QString line = ComposeTaskLine(values);
    TaskFileWrite write = TaskFile.prepareWrite();

    if (EditMode == kEditModeNew) {
        TaskLines.append(line);
        saveTaskLines(*this, write);
        RefreshTaskTable();
    } else {
        if (const std::optional<qsizetype> index = FindTaskLine(TaskLines, EditedTaskName)) {
            TaskLines[*index] = line;
            RefreshTaskTable();
        }
        saveTaskLines(*this, write);
    }
    // Stored: no longer a change of the editor's.
    m_editorLoaded = editorValues();
    ShowLogPage();
    tellKeptFile(write);
}

void TForm3::Button6Click()
{
    ShowLogPage();
}

void TForm3::Button2Click()
{
    if (Button5->isEnabled())
        throw AppError(u"请先停止任务！"_s);
    const QModelIndexList selection = ListView1->selectionModel()->selectedRows();
    // Without a selected row there is no task to delete: nothing changes, nothing is said.
    if (selection.isEmpty())
        return;
    const QString name = TaskTable->cellText(selection.first().row(), kNameColumn);
    TaskFileWrite write = TaskFile.prepareWrite();
    if (const std::optional<qsizetype> index = FindTaskLine(TaskLines, name))
        TaskLines.removeAt(*index);
    saveTaskLines(*this, write);
    RefreshTaskTable();
    tellKeptFile(write);
}

void TForm3::Button4Click()
{
    // First, so that a Start refused because another copy runs the tasks of this folder
    // changes nothing here: the error box says so and the window stays stopped. It sets
    // RunFlag, writes the start line and returns at once; a worker from an earlier Start that
    // is still finishing its cycle is waited for by the new worker, not here.
    m_scheduler->start();
    m_records->noteStart(TaskLines);
    setWindowTitle(kWindowCaption + kRunningSuffix);
    ShowLogPage();
    Button4->setEnabled(false);
    Button5->setEnabled(true);
}

void TForm3::Button5Click()
{
    // Clears RunFlag, wakes a worker that sleeps between cycles and writes the stop line; does
    // not wait for the worker.
    m_scheduler->stop();
    Button5->setEnabled(false);
    Button4->setEnabled(true);
    setWindowTitle(kWindowCaption);
}

void TForm3::FormClose()
{
    // Before any widget goes, in this order: the workers are told to leave and a visit in
    // progress (scheduled or run now) is cancelled; the hand-over closes, which frees a worker
    // waiting for this thread and makes every later hand-over fail instead of waiting; then the
    // workers are joined, so none is left when this returns.
    m_scheduler->abort();
    closeUiHandover();
    m_scheduler->shutdown();
}

void TForm3::showTaskTableMenu(const QPoint &pos)
{
    showTaskTableMenuFor(ListView1->indexAt(pos), ListView1->viewport()->mapToGlobal(pos));
}

void TForm3::showTaskTableMenuFromKeyboard()
{
    const QModelIndexList selection = ListView1->selectionModel()->selectedRows();
    if (selection.isEmpty()) {
        showTaskTableMenuFor({}, ListView1->viewport()->mapToGlobal(QPoint(0, 0)));
        return;
    }
    const QModelIndex index = selection.first().siblingAtColumn(kNameColumn);
    ListView1->scrollTo(index);
    const QRect row = ListView1->visualRect(index);
    showTaskTableMenuFor(index, ListView1->viewport()->mapToGlobal(row.bottomLeft()));
}

void TForm3::showTaskTableMenuFor(const QModelIndex &index, const QPoint &globalPos)
{
    // The task as the row shows it now: a later rebuild of the rows does not change what the
    // menu acts on.
    const QString name = index.isValid() ? TaskTable->cellText(index.row(), kNameColumn) : QString();
    const QString line = index.isValid() ? TaskTable->line(index.row()) : QString();

    auto *menu = new QMenu(ListView1);
    menu->setObjectName(u"TaskTableMenu"_s);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *runNow = menu->addAction(u"立即执行"_s);
    runNow->setEnabled(index.isValid());
    connect(runNow, &QAction::triggered, this, [this, line] { runGuarded([this, line] { runNowClick(line); }); });
    QAction *history = menu->addAction(u"执行记录"_s);
    connect(history, &QAction::triggered, this,
        [this, name] { runGuarded([this, name] { m_records->showHistory(name); }); });
    menu->addSeparator();
    QAction *settingsAction = menu->addAction(u"设置…"_s);
    connect(settingsAction, &QAction::triggered, this, [this] { runGuarded([this] { m_records->showSettings(); }); });
    // Not exec(): the handlers' event loop stays the window's own.
    menu->popup(globalPos);
}

void TForm3::runNowClick(const QString &taskLine)
{
    const TaskRecord fields = SplitTaskLine(taskLine);
    const QString name = fields.value(TaskField::kName);
    if (m_scheduler->manualRuns().start(name, fields.value(TaskField::kAddress)) == ManualRuns::Start::AlreadyRunning) {
        ShowMessage(ManualRuns::refusalText(name));
        return;
    }
    // The run line comes in the log view; an edit in progress is never covered.
    if (!editorHasUnsavedChange())
        ShowLogPage();
}
