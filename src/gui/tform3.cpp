#include "gui/tform3.h"

#include "engine/real_scheduler.h"
#include "gui/maker_info.h"
#include "gui/process_values.h"
#include "gui/run_history_window.h"
#include "gui/task_table_model.h"
#include "gui/window_run_recorder.h"
#include "log/run_log.h"
#include "records/run_store.h"
#include "records/run_summary.h"
#include "settings/program_names.h"
#include "tasks/task_file.h"
#include "tasks/task_line.h"
#include "ui/app_icon.h"
#include "ui/font_config_load.h"
#include "ui/handler_guard.h"
#include "ui/log_view_writer.h"
#include "ui/message_boxes.h"
#include "ui/select_item_relay.h"
#include "ui/system_tray.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTreeView>
#include <QVBoxLayout>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

const QString kTrayHint = u"澄屿定时计划任务"_s;

// The view keeps the newest lines and drops the oldest beyond this many: the program runs for
// months, and a view without a bound would grow until memory runs out (a line costs the text
// document about 600 bytes). An append never fails because of it. 50,000 lines are weeks of
// a busy task list, in about 30 MB.
constexpr int kLogViewCapacity = 50000;

// How long the log view may lag behind its appends before it is repainted.
constexpr int kLogPaintDelayMs = 40;

constexpr int kLabelHeight = 13;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kEditHeight = 21;

QFont tahoma8()
{
    QFont font(u"Tahoma"_s);
    font.setPointSize(8);
    return font;
}

QLabel *makeLabel(QWidget *parent, const QString &text, int left, int top, int width)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(left, top, width, kLabelHeight);
    return label;
}

QPushButton *makeButton(QWidget *parent, const QString &text, int left, int top)
{
    auto *button = new QPushButton(text, parent);
    button->setGeometry(left, top, kButtonWidth, kButtonHeight);
    button->setAutoDefault(false);
    return button;
}

QLineEdit *makeEdit(QWidget *parent, int left, int top, int width)
{
    auto *edit = new QLineEdit(parent);
    edit->setGeometry(left, top, width, kEditHeight);
    // Qt's default limit of 32,767 characters would cut a longer address or name loaded from
    // task.txt, and the next Save would store it cut.
    edit->setMaxLength(std::numeric_limits<int>::max());
    return edit;
}

} // namespace

TForm3::TForm3(QWidget *parent)
    : QWidget(parent,
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    openRunRecords();
    createScheduler();

    setWindowTitle(kWindowCaption);
    setFixedSize(611, 533);
    setFont(tahoma8());
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    // The tray icon lays out no text: its round trips to the display server pass while the
    // font configuration still loads (ui/font_config_load.h), which the controls then need.
    createTrayIcon();
    finishFontConfigLoad();
    createTopControls();
    createTaskTable();
    createEditorPage();
    createLogPage();
    setTabOrder();
    nameControls();
    wireEvents();

    setLogView([this](const QString &line) { appendLogViewLine(line); });
    setMessagePresenter([](const QString &text) { ShowMessage(text); });
    setTraceEnabled(false);

    finishOpeningRunRecords();
    runGuarded([this] { FormCreate(); });
}

TForm3::~TForm3()
{
    // Its workers end before the window goes, also when it was never closed (a test's window):
    // one of them may be waiting for this thread, and only the close path frees it.
    if (!m_closeHandled) {
        m_closeHandled = true;
        FormClose();
    }
    // Its own child, but it reads the store, which goes with this window's members.
    delete m_historyWindow;
    setLogView({});
    setMessagePresenter({});
}

void TForm3::nameControls()
{
    setObjectName(u"Form3"_s);
    const std::pair<QObject *, QString> names[] = {
        {ListView1, u"ListView1"_s},
        {Label5, u"Label5"_s},
        {Button2, u"Button2"_s},
        {Button3, u"Button3"_s},
        {Button4, u"Button4"_s},
        {Button5, u"Button5"_s},
        {PageControl1, u"PageControl1"_s},
        {TabSheet1, u"TabSheet1"_s},
        {TabSheet2, u"TabSheet2"_s},
        {Label6, u"Label6"_s},
        {Label1, u"Label1"_s},
        {Label2, u"Label2"_s},
        {Label3, u"Label3"_s},
        {Label7, u"Label7"_s},
        {Edit5, u"Edit5"_s},
        {Edit4, u"Edit4"_s},
        {Edit3, u"Edit3"_s},
        {Edit2, u"Edit2"_s},
        {Edit1, u"Edit1"_s},
        {CheckBox1, u"CheckBox1"_s},
        {ListBox1, u"ListBox1"_s},
        {Label4, u"Label4"_s},
        {Button1, u"Button1"_s},
        {Button6, u"Button6"_s},
        {RichEdit1, u"RichEdit1"_s},
        {TrayIcon1, u"TrayIcon1"_s},
        {CheckBox2, u"CheckBox2"_s},
        {Label8, u"Label8"_s},
    };
    for (const auto &[object, name] : names)
        object->setObjectName(name);
}

void TForm3::createTopControls()
{
    Label5 = makeLabel(this, contactLine(), 318, 2, 214);

    Label8 = makeLabel(this, u"使用教程？"_s, 538, 1, 65);
    QFont bold = Label8->font();
    bold.setBold(true);
    Label8->setFont(bold);
    Label8->setCursor(Qt::PointingHandCursor);
    Label8->installEventFilter(this);

    Button3 = makeButton(this, u"新建任务"_s, 7, 267);
    Button2 = makeButton(this, u"删除任务"_s, 89, 267);
    Button4 = makeButton(this, u"开始任务"_s, 437, 266);
    Button5 = makeButton(this, u"停止任务"_s, 518, 266);
    Button5->setEnabled(false);

    CheckBox2 = new QCheckBox(u"日志"_s, this);
    CheckBox2->setGeometry(282, -2, 47, 17);
    CheckBox2->setChecked(false);
    CheckBox2->setVisible(false);

    PageControl1 = new QStackedWidget(this);
    PageControl1->setGeometry(8, 298, 603, 235);
    PageControl1->setFrameShape(QFrame::StyledPanel);
}

void TForm3::createTaskTable()
{
    ListView1 = new QTreeView(this);
    TaskTable = new TaskTableModel(ListView1);
    ListView1->setModel(TaskTable);
    ListView1->setGeometry(0, 19, 609, 241);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setAllColumnsShowFocus(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSortingEnabled(false);
    // The menu comes after the press has done what any press does (select and report).
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);

    QHeaderView *header = ListView1->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    // A click on a caption does nothing: rows keep the order of TaskLines.
    header->setSectionsClickable(false);
    header->setSortIndicatorShown(false);
    for (int i = 0; i < TaskTable->columnCount(); ++i)
        ListView1->setColumnWidth(i, TaskTableModel::initialColumnWidth(i));
    setUpTaskToolTips();
}

void TForm3::createEditorPage()
{
    TabSheet1 = new QWidget;
    TabSheet1->setWindowTitle(u"编辑"_s);
    PageControl1->addWidget(TabSheet1);

    Label6 = makeLabel(TabSheet1, u"任务名称："_s, 4, 17, 60);
    Edit1 = makeEdit(TabSheet1, 94, 11, 121);
    CheckBox1 = new QCheckBox(u"是否开启"_s, TabSheet1);
    CheckBox1->setGeometry(221, 15, 97, 17);
    Label1 = makeLabel(TabSheet1, u"每月几号执行："_s, 4, 46, 84);
    Edit2 = makeEdit(TabSheet1, 94, 38, 247);
    Label2 = makeLabel(TabSheet1, u"每周星期几执行："_s, 4, 86, 96);
    Edit3 = makeEdit(TabSheet1, 94, 83, 247);
    Label3 = makeLabel(TabSheet1, u"每日几点执行："_s, 4, 112, 84);
    Edit4 = makeEdit(TabSheet1, 94, 110, 247);
    Label7 = makeLabel(TabSheet1, u"执行脚本："_s, 4, 152, 60);
    Edit5 = makeEdit(TabSheet1, 94, 150, 247);
    Label4 = makeLabel(TabSheet1, u"每小时第几分钟执行：（Ctrl键多选）"_s, 356, 6, 197);

    ListBox1 = new QListWidget(TabSheet1);
    ListBox1->setGeometry(356, 25, 137, 152);
    ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListBox1->setUniformItemSizes(true);
    for (int minute = 0; minute < kMinutesPerHour; ++minute) {
        auto *item = new QListWidgetItem(QString::number(minute), ListBox1);
        item->setSizeHint(QSize(ListBox1->width(), 13));
    }

    Button1 = makeButton(TabSheet1, u"保存任务"_s, 178, 179);
    Button6 = makeButton(TabSheet1, u"取消编辑"_s, 298, 179);
}

void TForm3::createLogPage()
{
    TabSheet2 = new QWidget;
    TabSheet2->setWindowTitle(u"日志"_s);
    PageControl1->addWidget(TabSheet2);

    RichEdit1 = new QPlainTextEdit(TabSheet2);
    auto *layout = new QVBoxLayout(TabSheet2);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(RichEdit1);

    RichEdit1->setFrameShape(QFrame::NoFrame);
    RichEdit1->setReadOnly(true);
    // Read-only, but the operator can still select and scroll with the keyboard.
    RichEdit1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    RichEdit1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    RichEdit1->setMaximumBlockCount(kLogViewCapacity);
    RichEdit1->setFont(tahoma8());
    QPalette palette = RichEdit1->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    RichEdit1->setPalette(palette);
    m_logViewWriter = std::make_unique<LogViewWriter>(RichEdit1, kLogPaintDelayMs);
}

void TForm3::createTrayIcon()
{
    TrayIcon1 = new QSystemTrayIcon(applicationIcon(), this);
    TrayIcon1->setToolTip(kTrayHint);
    TrayIcon1->show();
}

void TForm3::setTabOrder()
{
    // Within the window: table, Delete, New, Start, Stop, page area, trace switch; within the
    // editor page: address, hours, weekdays, days, name, enabled, minutes, Save, Cancel.
    const QWidget *chain[] = {ListView1, Button2, Button3, Button4, Button5, Edit5, Edit4, Edit3, Edit2, Edit1,
        CheckBox1, ListBox1, Button1, Button6, RichEdit1, CheckBox2};
    for (size_t i = 0; i + 1 < std::size(chain); ++i)
        QWidget::setTabOrder(const_cast<QWidget *>(chain[i]), const_cast<QWidget *>(chain[i + 1]));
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
        [this](const QPoint &pos) { runGuarded([this, pos] { ShowTaskTableMenu(pos); }); });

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
