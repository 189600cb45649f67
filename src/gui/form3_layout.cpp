#include "gui/form3_layout.h"

#include "gui/maker_info.h"
#include "gui/task_table_model.h"
#include "tasks/task_line.h"

#include <QCheckBox>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The view keeps the newest lines and drops the oldest beyond this many: the program runs for
// months, and a view without a bound would grow until memory runs out (a line costs the text
// document about 600 bytes). An append never fails because of it. 50,000 lines are weeks of
// a busy task list, in about 30 MB.
constexpr int kLogViewCapacity = 50000;

constexpr int kLabelHeight = 13;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kEditHeight = 21;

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

void createTopControls(QWidget &form, Form3Controls &c)
{
    c.Label5 = makeLabel(&form, contactLine(), 318, 2, 214);

    c.Label8 = makeLabel(&form, u"使用教程？"_s, 538, 1, 65);
    QFont bold = c.Label8->font();
    bold.setBold(true);
    c.Label8->setFont(bold);
    c.Label8->setCursor(Qt::PointingHandCursor);

    c.Button3 = makeButton(&form, u"新建任务"_s, 7, 267);
    c.Button2 = makeButton(&form, u"删除任务"_s, 89, 267);
    c.Button4 = makeButton(&form, u"开始任务"_s, 437, 266);
    c.Button5 = makeButton(&form, u"停止任务"_s, 518, 266);
    c.Button5->setEnabled(false);

    c.CheckBox2 = new QCheckBox(u"日志"_s, &form);
    c.CheckBox2->setGeometry(282, -2, 47, 17);
    c.CheckBox2->setChecked(false);
    c.CheckBox2->setVisible(false);

    c.PageControl1 = new QStackedWidget(&form);
    c.PageControl1->setGeometry(8, 298, 603, 235);
    c.PageControl1->setFrameShape(QFrame::StyledPanel);
}

void createTaskTable(QWidget &form, Form3Controls &c)
{
    c.ListView1 = new QTreeView(&form);
    c.TaskTable = new TaskTableModel(c.ListView1);
    c.ListView1->setModel(c.TaskTable);
    c.ListView1->setGeometry(0, 19, 609, 241);
    c.ListView1->setRootIsDecorated(false);
    c.ListView1->setItemsExpandable(false);
    c.ListView1->setUniformRowHeights(true);
    c.ListView1->setAllColumnsShowFocus(true);
    c.ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    c.ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    c.ListView1->setSortingEnabled(false);
    // The menu comes after the press has done what any press does (select and report).
    c.ListView1->setContextMenuPolicy(Qt::CustomContextMenu);

    QHeaderView *header = c.ListView1->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    // A click on a caption does nothing: rows keep the order of TaskLines.
    header->setSectionsClickable(false);
    header->setSortIndicatorShown(false);
    for (int i = 0; i < c.TaskTable->columnCount(); ++i)
        c.ListView1->setColumnWidth(i, TaskTableModel::initialColumnWidth(i));
}

void createEditorPage(Form3Controls &c)
{
    c.TabSheet1 = new QWidget;
    c.TabSheet1->setWindowTitle(u"编辑"_s);
    c.PageControl1->addWidget(c.TabSheet1);

    c.Label6 = makeLabel(c.TabSheet1, u"任务名称："_s, 4, 17, 60);
    c.Edit1 = makeEdit(c.TabSheet1, 94, 11, 121);
    c.CheckBox1 = new QCheckBox(u"是否开启"_s, c.TabSheet1);
    c.CheckBox1->setGeometry(221, 15, 97, 17);
    c.Label1 = makeLabel(c.TabSheet1, u"每月几号执行："_s, 4, 46, 84);
    c.Edit2 = makeEdit(c.TabSheet1, 94, 38, 247);
    c.Label2 = makeLabel(c.TabSheet1, u"每周星期几执行："_s, 4, 86, 96);
    c.Edit3 = makeEdit(c.TabSheet1, 94, 83, 247);
    c.Label3 = makeLabel(c.TabSheet1, u"每日几点执行："_s, 4, 112, 84);
    c.Edit4 = makeEdit(c.TabSheet1, 94, 110, 247);
    c.Label7 = makeLabel(c.TabSheet1, u"执行脚本："_s, 4, 152, 60);
    c.Edit5 = makeEdit(c.TabSheet1, 94, 150, 247);
    c.Label4 = makeLabel(c.TabSheet1, u"每小时第几分钟执行：（Ctrl键多选）"_s, 356, 6, 197);

    c.ListBox1 = new QListWidget(c.TabSheet1);
    c.ListBox1->setGeometry(356, 25, 137, 152);
    c.ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    c.ListBox1->setUniformItemSizes(true);
    for (int minute = 0; minute < kMinutesPerHour; ++minute) {
        auto *item = new QListWidgetItem(QString::number(minute), c.ListBox1);
        item->setSizeHint(QSize(c.ListBox1->width(), 13));
    }

    c.Button1 = makeButton(c.TabSheet1, u"保存任务"_s, 178, 179);
    c.Button6 = makeButton(c.TabSheet1, u"取消编辑"_s, 298, 179);
}

void createLogPage(Form3Controls &c)
{
    c.TabSheet2 = new QWidget;
    c.TabSheet2->setWindowTitle(u"日志"_s);
    c.PageControl1->addWidget(c.TabSheet2);

    c.RichEdit1 = new QPlainTextEdit(c.TabSheet2);
    auto *layout = new QVBoxLayout(c.TabSheet2);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(c.RichEdit1);

    c.RichEdit1->setFrameShape(QFrame::NoFrame);
    c.RichEdit1->setReadOnly(true);
    // Read-only, but the operator can still select and scroll with the keyboard.
    c.RichEdit1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    c.RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    c.RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    c.RichEdit1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    c.RichEdit1->setMaximumBlockCount(kLogViewCapacity);
    c.RichEdit1->setFont(form3Font());
    QPalette palette = c.RichEdit1->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    c.RichEdit1->setPalette(palette);
}

void nameControls(const Form3Controls &c)
{
    const std::pair<QObject *, QString> names[] = {
        {c.ListView1, u"ListView1"_s},
        {c.Label5, u"Label5"_s},
        {c.Button2, u"Button2"_s},
        {c.Button3, u"Button3"_s},
        {c.Button4, u"Button4"_s},
        {c.Button5, u"Button5"_s},
        {c.PageControl1, u"PageControl1"_s},
        {c.TabSheet1, u"TabSheet1"_s},
        {c.TabSheet2, u"TabSheet2"_s},
        {c.Label6, u"Label6"_s},
        {c.Label1, u"Label1"_s},
        {c.Label2, u"Label2"_s},
        {c.Label3, u"Label3"_s},
        {c.Label7, u"Label7"_s},
        {c.Edit5, u"Edit5"_s},
        {c.Edit4, u"Edit4"_s},
        {c.Edit3, u"Edit3"_s},
        {c.Edit2, u"Edit2"_s},
        {c.Edit1, u"Edit1"_s},
        {c.CheckBox1, u"CheckBox1"_s},
        {c.ListBox1, u"ListBox1"_s},
        {c.Label4, u"Label4"_s},
        {c.Button1, u"Button1"_s},
        {c.Button6, u"Button6"_s},
        {c.RichEdit1, u"RichEdit1"_s},
        {c.CheckBox2, u"CheckBox2"_s},
        {c.Label8, u"Label8"_s},
    };
    for (const auto &[object, name] : names)
        object->setObjectName(name);
}

void setTabOrder(const Form3Controls &c)
{
    // Within the window: table, Delete, New, Start, Stop, page area, trace switch; within the
    // editor page: address, hours, weekdays, days, name, enabled, minutes, Save, Cancel.
    const QWidget *chain[] = {c.ListView1, c.Button2, c.Button3, c.Button4, c.Button5, c.Edit5, c.Edit4, c.Edit3,
        c.Edit2, c.Edit1, c.CheckBox1, c.ListBox1, c.Button1, c.Button6, c.RichEdit1, c.CheckBox2};
    for (size_t i = 0; i + 1 < std::size(chain); ++i)
        QWidget::setTabOrder(const_cast<QWidget *>(chain[i]), const_cast<QWidget *>(chain[i + 1]));
}

} // namespace

QFont form3Font()
{
    QFont font(u"Tahoma"_s);
    font.setPointSize(8);
    return font;
}

void layOutForm3(QWidget &form, Form3Controls &controls)
{
    createTopControls(form, controls);
    createTaskTable(form, controls);
    createEditorPage(controls);
    createLogPage(controls);
    setTabOrder(controls);
    nameControls(controls);
}
