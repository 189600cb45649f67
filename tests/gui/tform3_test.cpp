#include "gui/tform3.h"
#include "settings/app_settings.h"

#include "core/ui_handover.h"
#include "gui/maker_info.h"
#include "gui/process_values.h"
#include "log/run_log.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"
#include "ui/message_boxes.h"
#include "ui/system_tray.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEventLoop>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Catches what the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    UrlCatcher()
    {
        for (const QString &scheme : {u"file"_s, u"http"_s, u"https"_s})
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlCatcher() override
    {
        for (const QString &scheme : {u"file"_s, u"http"_s, u"https"_s})
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

// The texts the view shows in one row, as its model gives them to the view and the accessibility bus.
QStringList rowTexts(const QTreeView *table, int row)
{
    QStringList cells;
    const QAbstractItemModel *model = table->model();
    for (int column = 0; column < model->columnCount(); ++column)
        cells.append(model->index(row, column).data(Qt::DisplayRole).toString());
    return cells;
}

int rowCount(const QTreeView *table)
{
    return table->model()->rowCount();
}

bool hasSelectedRow(const QTreeView *table)
{
    return table->selectionModel()->hasSelection();
}

QStringList viewLines(const QPlainTextEdit *view)
{
    QStringList lines;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        lines.append(block.text());
    return lines;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { setSystemTrayAvailableForTesting(true); }
    void TearDown() override
    {
        form.reset();
        reopenUiHandover();
        setSystemTrayAvailableForTesting(std::nullopt);
    }

    TForm3 &open()
    {
        form = std::make_unique<TForm3>();
        return *form;
    }

    TempWorkDir dir;
    MessageBoxRecorder boxes;
    std::unique_ptr<TForm3> form;
};

struct ControlRow {
    const char *name;
    const char *className;
    const char *parent;
    QRect geometry;
    QString text;
    bool hidden;
    bool enabled;
};

TEST_F(WindowTest, EveryControlHasItsNameKindPlaceTextAndInitialState)
{
    TForm3 &window = open();
    const ControlRow rows[] = {
        {"Label5", "QLabel", "Form3", {318, 2, 214, 13}, contactLine(), false, true},
        {"Label8", "QLabel", "Form3", {538, 1, 65, 13}, u"使用教程？"_s, false, true},
        {"ListView1", "QTreeView", "Form3", {0, 19, 609, 241}, {}, false, true},
        {"Button3", "QPushButton", "Form3", {7, 267, 75, 25}, u"新建任务"_s, false, true},
        {"Button2", "QPushButton", "Form3", {89, 267, 75, 25}, u"删除任务"_s, false, true},
        {"Button4", "QPushButton", "Form3", {437, 266, 75, 25}, u"开始任务"_s, false, true},
        {"Button5", "QPushButton", "Form3", {518, 266, 75, 25}, u"停止任务"_s, false, false},
        {"PageControl1", "QStackedWidget", "Form3", {8, 298, 603, 235}, {}, false, true},
        {"CheckBox2", "QCheckBox", "Form3", {282, -2, 47, 17}, u"日志"_s, true, true},
        {"Label6", "QLabel", "TabSheet1", {4, 17, 60, 13}, u"任务名称："_s, false, true},
        {"Edit1", "QLineEdit", "TabSheet1", {94, 11, 121, 21}, {}, false, true},
        {"CheckBox1", "QCheckBox", "TabSheet1", {221, 15, 97, 17}, u"是否开启"_s, false, true},
        {"Label1", "QLabel", "TabSheet1", {4, 46, 84, 13}, u"每月几号执行："_s, false, true},
        {"Edit2", "QLineEdit", "TabSheet1", {94, 38, 247, 21}, {}, false, true},
        {"Label2", "QLabel", "TabSheet1", {4, 86, 96, 13}, u"每周星期几执行："_s, false, true},
        {"Edit3", "QLineEdit", "TabSheet1", {94, 83, 247, 21}, {}, false, true},
        {"Label3", "QLabel", "TabSheet1", {4, 112, 84, 13}, u"每日几点执行："_s, false, true},
        {"Edit4", "QLineEdit", "TabSheet1", {94, 110, 247, 21}, {}, false, true},
        {"Label7", "QLabel", "TabSheet1", {4, 152, 60, 13}, u"执行脚本："_s, false, true},
        {"Edit5", "QLineEdit", "TabSheet1", {94, 150, 247, 21}, {}, false, true},
        {"Label4", "QLabel", "TabSheet1", {356, 6, 197, 13}, u"每小时第几分钟执行：（Ctrl键多选）"_s, false, true},
        {"ListBox1", "QListWidget", "TabSheet1", {356, 25, 137, 152}, {}, false, true},
        {"Button1", "QPushButton", "TabSheet1", {178, 179, 75, 25}, u"保存任务"_s, false, true},
        {"Button6", "QPushButton", "TabSheet1", {298, 179, 75, 25}, u"取消编辑"_s, false, true},
    };
    for (const ControlRow &row : rows) {
        SCOPED_TRACE(row.name);
        const auto *control = window.findChild<QWidget *>(QString::fromLatin1(row.name));
        ASSERT_NE(control, nullptr);
        EXPECT_STREQ(control->metaObject()->className(), row.className);
        EXPECT_EQ(control->parentWidget()->objectName(), QString::fromLatin1(row.parent));
        EXPECT_EQ(control->geometry(), row.geometry);
        EXPECT_EQ(control->isHidden(), row.hidden);
        EXPECT_EQ(control->isEnabled(), row.enabled);
        QString text;
        if (const auto *label = qobject_cast<const QLabel *>(control))
            text = label->text();
        else if (const auto *button = qobject_cast<const QAbstractButton *>(control))
            text = button->text();
        else if (const auto *edit = qobject_cast<const QLineEdit *>(control))
            text = edit->text();
        EXPECT_EQ(text, row.text);
    }
    EXPECT_FALSE(window.CheckBox1->isChecked());
    EXPECT_FALSE(window.CheckBox2->isChecked());
    EXPECT_TRUE(window.Label8->font().bold());
    EXPECT_EQ(window.Label8->cursor().shape(), Qt::PointingHandCursor);
    // The members are the named controls.
    EXPECT_EQ(window.findChild<QPushButton *>(u"Button5"_s), window.Button5);
    EXPECT_EQ(window.findChild<QPlainTextEdit *>(u"RichEdit1"_s), window.RichEdit1);
    EXPECT_EQ(window.findChild<QSystemTrayIcon *>(u"TrayIcon1"_s), window.TrayIcon1);
}

TEST_F(WindowTest, TheWindowIsFixedWithoutMaximiseAndUsesTahoma8)
{
    TForm3 &window = open();
    EXPECT_EQ(window.windowTitle(), u"澄屿定时执行计划任务"_s);
    EXPECT_EQ(window.minimumSize(), QSize(611, 533));
    EXPECT_EQ(window.maximumSize(), QSize(611, 533));
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_EQ(window.font().family(), u"Tahoma"_s);
    EXPECT_EQ(window.font().pointSize(), 8);
    EXPECT_EQ(window.RichEdit1->font().family(), u"Tahoma"_s);
    EXPECT_EQ(window.RichEdit1->font().pointSize(), 8);
}

TEST_F(WindowTest, TabOrderFollowsTheLayout)
{
    TForm3 &window = open();
    const QList<QWidget *> expected {window.ListView1, window.Button2, window.Button3, window.Button4, window.Button5,
        window.Edit5, window.Edit4, window.Edit3, window.Edit2, window.Edit1, window.CheckBox1, window.ListBox1,
        window.Button1, window.Button6, window.RichEdit1, window.CheckBox2};
    QList<QWidget *> chain;
    QWidget *widget = window.ListView1;
    do {
        if (expected.contains(widget))
            chain.append(widget);
        widget = widget->nextInFocusChain();
    } while (widget != window.ListView1 && chain.size() < expected.size());
    EXPECT_EQ(chain, expected);
}

TEST_F(WindowTest, TaskTableHasEightFixedColumnsAndNeverSorts)
{
    TForm3 &window = open();
    const QTreeView *table = window.ListView1;
    const std::pair<QString, int> columns[] = {{u"序号"_s, 50}, {u"任务名称"_s, 80}, {u"分钟"_s, 150}, {u"小时"_s, 50},
        {u"星期"_s, 50}, {u"日"_s, 50}, {u"最后执行时间"_s, 120}, {u"状态"_s, 50}};
    ASSERT_EQ(table->model()->columnCount(), 8);
    int total = 0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(table->model()->headerData(i, Qt::Horizontal).toString(), columns[i].first);
        EXPECT_EQ(table->columnWidth(i), columns[i].second);
        total += table->columnWidth(i);
    }
    EXPECT_EQ(total, 600);
    EXPECT_FALSE(table->isSortingEnabled());
    EXPECT_FALSE(table->header()->sectionsClickable());
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(table->rootIsDecorated());
}

TEST_F(WindowTest, MinuteListHasSixtyItemsWithExtendedSelection)
{
    TForm3 &window = open();
    ASSERT_EQ(window.ListBox1->count(), 60);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(window.ListBox1->item(i)->text(), QString::number(i));
    EXPECT_EQ(window.ListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_TRUE(window.ListBox1->selectedItems().isEmpty());
}

TEST_F(WindowTest, LogViewIsReadOnlyBorderlessWhiteWithAVerticalBarOnly)
{
    TForm3 &window = open();
    const QPlainTextEdit *view = window.RichEdit1;
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(view->parentWidget(), window.TabSheet2);
    EXPECT_EQ(view->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(view->palette().color(QPalette::Text), QColor(Qt::black));
    EXPECT_TRUE(view->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
}

TEST_F(WindowTest, StartUpWithoutTaskFileShowsAnEmptyTableAndTheFirstLogLine)
{
    TaskLines = QStringList {u"left over"_s};
    LastRunStamps.store(u"job"_s, u"2026-12-16-12-00"_s);

    TForm3 &window = open();

    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(TaskLines.isEmpty());
    EXPECT_EQ(LastRunStamps.size(), 0);
    EXPECT_EQ(rowCount(window.ListView1), 0);
    EXPECT_FALSE(dir.exists(u"task.txt"_s));
    EXPECT_EQ(viewLines(window.RichEdit1), QStringList {u"运行日志："_s});
    EXPECT_EQ(window.PageControl1->currentWidget(), window.TabSheet2);
    EXPECT_TRUE(window.Button4->isEnabled());
    EXPECT_FALSE(window.Button5->isEnabled());
    EXPECT_EQ(window.TrayIcon1->toolTip(), u"澄屿定时计划任务"_s);
    EXPECT_FALSE(window.TrayIcon1->icon().isNull());
    EXPECT_TRUE(window.TrayIcon1->icon().availableSizes().contains(QSize(64, 64)));
    EXPECT_TRUE(window.TrayIcon1->isVisible());
}

TEST_F(WindowTest, StartUpLoadsTheTaskFileIntoTheTable)
{
    const QStringList lines {
        u"backup|0,30|8||||是|http://10.0.0.5/run.php"_s,
        u"backup|5|||||否|http://10.0.0.6/"_s + QString(500, u'x'),
        u"hand made|1|2|3|4|written by hand|maybe|http://x/"_s,
        u"short|7"_s,
        QString(),
        u"ends in bar|1|2|3|4||是|"_s,
    };
    dir.writeFile(u"task.txt"_s, taskFileBytes(lines));

    TForm3 &window = open();

    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(TaskLines, lines);
    const QStringList expected[] = {
        {u"1"_s, u"backup"_s, u"0,30"_s, u"8"_s, {}, {}, {}, u"是"_s},
        // Two tasks of the same name are two rows; the address is never shown.
        {u"2"_s, u"backup"_s, u"5"_s, {}, {}, {}, {}, u"否"_s},
        // The last-run and status cells show the text as stored.
        {u"3"_s, u"hand made"_s, u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"written by hand"_s, u"maybe"_s},
        // Fields a hand-edited line lacks stay empty cells; the row keeps its number.
        {u"4"_s, u"short"_s, u"7"_s, {}, {}, {}, {}, {}},
        {u"5"_s, {}, {}, {}, {}, {}, {}, {}},
        {u"6"_s, u"ends in bar"_s, u"1"_s, u"2"_s, u"3"_s, u"4"_s, {}, u"是"_s},
    };
    ASSERT_EQ(rowCount(window.ListView1), 6);
    for (int row = 0; row < 6; ++row)
        EXPECT_EQ(rowTexts(window.ListView1, row), expected[row]) << "row " << row;
    EXPECT_FALSE(hasSelectedRow(window.ListView1));
    EXPECT_EQ(viewLines(window.RichEdit1), QStringList {u"运行日志："_s});
}

TEST_F(WindowTest, AFailedLoadShowsTheErrorAndSkipsTheRestOfStartUp)
{
    // A task.txt that exists but cannot be opened.
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"task.txt"_s));

    TForm3 &window = open();

    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].kind, MessageBoxKind::Error);
    EXPECT_TRUE(boxes.boxes()[0].text.contains(dir.filePath(u"task.txt"_s))) << boxes.boxes()[0].text.toStdString();
    EXPECT_TRUE(TaskLines.isEmpty());
    EXPECT_EQ(rowCount(window.ListView1), 0);
    // The log page was shown before the load; the first log line comes after it.
    EXPECT_EQ(window.PageControl1->currentWidget(), window.TabSheet2);
    EXPECT_TRUE(window.RichEdit1->toPlainText().isEmpty());
    EXPECT_TRUE(window.TrayIcon1->isVisible());
}

TEST_F(WindowTest, RefreshRenumbersTheRowsAndLeavesNoneSelected)
{
    dir.writeFile(
        u"task.txt"_s, taskFileBytes({u"a|1||||||http://a/"_s, u"b|2||||||http://b/"_s, u"c|3||||||http://c/"_s}));
    TForm3 &window = open();
    window.ListView1->selectionModel()->select(
        window.ListView1->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(hasSelectedRow(window.ListView1));

    TaskLines.removeAt(1);
    window.RefreshTaskTable();

    ASSERT_EQ(rowCount(window.ListView1), 2);
    EXPECT_EQ(rowTexts(window.ListView1, 0).mid(0, 2), (QStringList {u"1"_s, u"a"_s}));
    EXPECT_EQ(rowTexts(window.ListView1, 1).mid(0, 2), (QStringList {u"2"_s, u"c"_s}));
    EXPECT_FALSE(hasSelectedRow(window.ListView1));

    TaskLines.clear();
    window.RefreshTaskTable();
    EXPECT_EQ(rowCount(window.ListView1), 0);
}

TEST_F(WindowTest, PagesSwitchWithoutTabs)
{
    TForm3 &window = open();
    window.ShowEditPage();
    EXPECT_EQ(window.PageControl1->currentWidget(), window.TabSheet1);
    window.ShowLogPage();
    EXPECT_EQ(window.PageControl1->currentWidget(), window.TabSheet2);
    EXPECT_EQ(window.PageControl1->count(), 2);
}

TEST_F(WindowTest, MinimisingHidesToTheTrayAndATrayClickBringsItBackMinimised)
{
    TForm3 &window = open();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    window.setWindowState(window.windowState() | Qt::WindowMinimized);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isHidden(); }, 10000));
    EXPECT_TRUE(window.TrayIcon1->isVisible());

    // The right button does nothing.
    Q_EMIT window.TrayIcon1->activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(window.isHidden());

    Q_EMIT window.TrayIcon1->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());

    window.hide();
    Q_EMIT window.TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(WindowTest, WithoutANotificationAreaMinimisingDoesNotHide)
{
    setSystemTrayAvailableForTesting(false);
    TForm3 &window = open();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    window.setWindowState(window.windowState() | Qt::WindowMinimized);
    QTest::qWait(50);

    EXPECT_FALSE(window.isHidden());
    EXPECT_TRUE(window.isMinimized());
}

TEST_F(WindowTest, LogLinesAppendBelowTheFirstAndTheViewFollowsTheNewest)
{
    TForm3 &window = open();
    window.resize(611, 533);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    AppendLogLine(u"任务已开始!2026-12-16 12:00:00"_s);
    AppendLogLine(u"网页访问错误：http://x/;Socket Error # 10061\r\nConnection refused."_s);
    for (int i = 0; i < 200; ++i)
        AppendLogLine(u"line %1"_s.arg(i));

    const QStringList lines = viewLines(window.RichEdit1);
    ASSERT_EQ(lines.size(), 1 + 1 + 2 + 200);
    EXPECT_EQ(lines.mid(0, 4),
        (QStringList {u"运行日志："_s, u"任务已开始!2026-12-16 12:00:00"_s,
            u"网页访问错误：http://x/;Socket Error # 10061"_s, u"Connection refused."_s}));
    EXPECT_EQ(lines.back(), u"line 199"_s);
    const QScrollBar *bar = window.RichEdit1->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(WindowTest, LinesFromAWorkerLandInTheViewInOrder)
{
    TForm3 &window = open();
    QEventLoop loop;
    std::thread worker([&] {
        for (int i = 0; i < 300; ++i)
            AppendLogLine(u"w%1"_s.arg(i));
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit); // only against a hang
    loop.exec();
    worker.join();

    const QStringList lines = viewLines(window.RichEdit1);
    ASSERT_EQ(lines.size(), 301);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(lines[i + 1], u"w%1"_s.arg(i));
}

TEST_F(WindowTest, AFullLogViewDropsItsOldestLinesAndAppendsNeverFail)
{
    TForm3 &window = open();
    const int capacity = window.RichEdit1->maximumBlockCount();
    // A bound there must be, and one that holds weeks of lines.
    ASSERT_GE(capacity, 10000);

    for (int i = 0; i < capacity + 10; ++i)
        AppendLogLine(u"l%1"_s.arg(i));

    const QTextDocument *document = window.RichEdit1->document();
    EXPECT_EQ(document->blockCount(), capacity);
    // The first line and l0 to l9 made room.
    EXPECT_EQ(document->firstBlock().text(), u"l10"_s);
    EXPECT_EQ(document->lastBlock().text(), u"l%1"_s.arg(capacity + 9));
}

TEST_F(WindowTest, TheHiddenTraceSwitchIsRevealedByCtrlShiftL)
{
    TForm3 &window = open();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_FALSE(isTraceEnabled());

    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(window.CheckBox2->isVisible());
    window.CheckBox2->click();
    EXPECT_TRUE(isTraceEnabled());
    window.CheckBox2->click();
    EXPECT_FALSE(isTraceEnabled());

    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(window.CheckBox2->isVisible());
}

TEST_F(WindowTest, TheTutorialLinkOpensTheShippedPageOrTheConfiguredAddress)
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    UrlCatcher catcher;
    TForm3 &window = open();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(window.Label8, Qt::LeftButton);
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_TRUE(catcher.opened[0].isLocalFile());
    EXPECT_TRUE(catcher.opened[0].toLocalFile().endsWith(u"/tutorial.html"_s));

    QSettings settings(settingsFilePath(), QSettings::IniFormat);
    settings.setValue(u"tutorialUrl"_s, u"https://example.org/chengyu/help.html"_s);
    settings.sync();
    QTest::mouseClick(window.Label8, Qt::LeftButton);
    ASSERT_EQ(catcher.opened.size(), 2);
    EXPECT_EQ(catcher.opened[1], QUrl(u"https://example.org/chengyu/help.html"_s));
    // Nothing is reported, whatever the desktop did with it.
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(WindowTest, ClosingRunsFormCloseOnceAndSaysSo)
{
    TForm3 &window = open();
    window.show();
    QSignalSpy closed(&window, &TForm3::closed);

    EXPECT_TRUE(window.close());
    EXPECT_TRUE(isUiHandoverClosed());
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(window.TrayIcon1->isVisible());

    window.close();
    EXPECT_EQ(closed.count(), 1);
}

} // namespace

#include "tform3_test.moc"
