#include "gui/run_history_window.h"

#include "records/run_history_model.h"
#include "records/run_store.h"
#include "records/runs_files.h"
#include "ui/file_dialogs.h"
#include "ui/message_boxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kAllTasks = u"全部任务"_s;

constexpr int kColumnWidths[] = {140, 90, 45, 70, 50, 70, 60, 300};
// The name column's width, fitted to the names, stays within these.
constexpr int kTaskColumnMinWidth = 70;
constexpr int kTaskColumnMaxWidth = 320;

qint64 startOfDayUtcMs(QDate date)
{
    return date.startOfDay().toMSecsSinceEpoch();
}

} // namespace

RunHistoryWindow::RunHistoryWindow(RunStore &store, QWidget *parent)
    : QWidget(parent, Qt::Window), m_store(store), m_model(new RunHistoryModel(store.databasePath(), this))
{
    setWindowTitle(u"执行记录"_s);
    setObjectName(u"RunHistoryWindow"_s);
    resize(900, 500);

    taskFilter = new QComboBox(this);
    taskFilter->setMinimumContentsLength(12);
    resultFilter = new QComboBox(this);
    resultFilter->addItem(u"全部结果"_s, QVariant::fromValue(static_cast<int>(RunHistoryModel::ResultFilter::All)));
    resultFilter->addItem(u"失败"_s, QVariant::fromValue(static_cast<int>(RunHistoryModel::ResultFilter::Failures)));
    resultFilter->addItem(u"错过"_s, QVariant::fromValue(static_cast<int>(RunHistoryModel::ResultFilter::Missed)));
    dateFilter = new QCheckBox(u"日期："_s, this);
    const QDate today = QDate::currentDate();
    fromDate = new QDateEdit(today, this);
    toDate = new QDateEdit(today, this);
    for (QDateEdit *edit : {fromDate, toDate}) {
        edit->setDisplayFormat(u"yyyy-MM-dd"_s);
        edit->setCalendarPopup(true);
        edit->setEnabled(false);
    }
    exportButton = new QPushButton(u"导出 CSV…"_s, this);
    exportButton->setShortcut(QKeySequence::Save);
    exportButton->setToolTip(u"导出筛选出的记录（Ctrl+S）"_s);
    clearButton = new QPushButton(u"清除记录…"_s, this);
    clearButton->setToolTip(u"清除所选任务（全部任务时为所有任务）的全部执行记录"_s);
    faultText = new QLabel(this);
    faultText->setStyleSheet(u"color: #b00000;"_s);
    faultText->setWordWrap(true);
    faultText->hide();

    table = new QTreeView(this);
    table->setModel(m_model);
    table->setRootIsDecorated(false);
    table->setItemsExpandable(false);
    table->setUniformRowHeights(true);
    table->setAllColumnsShowFocus(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->header()->setStretchLastSection(true);
    for (int column = 0; column < static_cast<int>(std::size(kColumnWidths)); ++column)
        table->setColumnWidth(column, kColumnWidths[column]);
    // Newest first, as the model starts; a click on time, name, result or duration sorts by it.
    table->header()->setSortIndicator(RunHistoryModel::TimeColumn, Qt::DescendingOrder);
    table->setSortingEnabled(true);
    connect(table->header(), &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder) {
        // A column the rows cannot be sorted by keeps the indicator where the order is.
        if (!RunHistoryModel::isSortable(column)) {
            const QSignalBlocker quiet(table->header());
            table->header()->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
        }
    });

    auto *filters = new QHBoxLayout;
    filters->addWidget(new QLabel(u"任务："_s, this));
    filters->addWidget(taskFilter);
    filters->addWidget(new QLabel(u"结果："_s, this));
    filters->addWidget(resultFilter);
    filters->addWidget(dateFilter);
    filters->addWidget(fromDate);
    filters->addWidget(new QLabel(u"至"_s, this));
    filters->addWidget(toDate);
    filters->addStretch();
    filters->addWidget(exportButton);
    filters->addWidget(clearButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(faultText);
    layout->addWidget(table);

    refreshTaskNames();

    const auto apply = [this] { applyFilter(); };
    connect(taskFilter, &QComboBox::currentIndexChanged, this, apply);
    connect(resultFilter, &QComboBox::currentIndexChanged, this, apply);
    connect(dateFilter, &QCheckBox::toggled, this, [this](bool on) {
        fromDate->setEnabled(on);
        toDate->setEnabled(on);
        applyFilter();
    });
    connect(fromDate, &QDateEdit::dateChanged, this, apply);
    connect(toDate, &QDateEdit::dateChanged, this, apply);
    connect(exportButton, &QPushButton::clicked, this, &RunHistoryWindow::chooseExportFile);
    connect(clearButton, &QPushButton::clicked, this, &RunHistoryWindow::clearRecords);

    // The store says so from its writer thread: the connection queues it to this one.
    connect(&m_store, &RunStore::recordsWritten, this, [this] {
        m_model->refresh();
        refreshTaskNames();
    });
    connect(&m_store, &RunStore::cleared, this, &RunHistoryWindow::recordsCleared);
    // Rows another program writes (the headless service in the same folder) come with no signal
    // of ours: the model asks SQLite whether the file changed (PRAGMA data_version on its own
    // connection), which opens no file of its own (closing one would drop SQLite's locks).
    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, [this] {
        if (m_model->refreshIfChanged())
            refreshTaskNames();
    });
    connect(&m_store, &RunStore::faultChanged, this, &RunHistoryWindow::showFault);
    connect(&m_store, &RunStore::movedAside, this, &RunHistoryWindow::showFault);
    showFault();
}

void RunHistoryWindow::showTask(const QString &taskName)
{
    refreshTaskNames();
    if (taskName.isEmpty()) {
        taskFilter->setCurrentIndex(0);
        return;
    }
    // A task without runs yet is still offered, so its first run shows as it comes.
    int index = taskFilter->findData(taskName);
    if (index < 0) {
        taskFilter->addItem(taskName, taskName);
        index = taskFilter->count() - 1;
    }
    taskFilter->setCurrentIndex(index);
}

void RunHistoryWindow::openOver(const QWidget *over)
{
    if (!isVisible() && over != nullptr) {
        // The size it will show at: never below what its controls need.
        resize(size().expandedTo(minimumSizeHint()));
        QRect frame = frameGeometry();
        frame.moveCenter(over->frameGeometry().center());
        // Whole on the screen that holds the main window.
        if (const QScreen *screen = over->screen()) {
            const QRect area = screen->availableGeometry();
            frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width())));
            frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height())));
        }
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}

void RunHistoryWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_poll->start();
    // What another program wrote while the window was closed.
    if (m_model->refreshIfChanged())
        refreshTaskNames();
}

void RunHistoryWindow::keyPressEvent(QKeyEvent *event)
{
    // As a dialog does: an Esc that no control took (an open list or calendar takes its own).
    if (event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RunHistoryWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_poll->stop();
}

void RunHistoryWindow::applyFilter()
{
    RunHistoryModel::Filter filter;
    filter.task = taskFilter->currentData().toString();
    filter.result = static_cast<RunHistoryModel::ResultFilter>(resultFilter->currentData().toInt());
    if (dateFilter->isChecked()) {
        // Whole local days, both ends included.
        filter.fromUtcMs = startOfDayUtcMs(fromDate->date());
        filter.toUtcMs = startOfDayUtcMs(toDate->date().addDays(1));
    }
    if (filter != m_model->filter())
        m_model->setFilter(filter);
}

void RunHistoryWindow::refreshTaskNames()
{
    const QString current = taskFilter->currentData().toString();
    QStringList names = m_model->taskNames();
    if (!current.isEmpty() && !names.contains(current)) {
        names.append(current);
        names.sort();
    }
    const QSignalBlocker quiet(taskFilter);
    taskFilter->clear();
    taskFilter->addItem(kAllTasks, QString());
    for (const QString &name : std::as_const(names))
        taskFilter->addItem(name, name);
    taskFilter->setCurrentIndex(std::max(0, taskFilter->findData(current)));
    fitTaskColumn(names);
}

void RunHistoryWindow::fitTaskColumn(const QStringList &names)
{
    // Only when the names change, so a width the operator dragged stays until then.
    if (names == m_fittedNames)
        return;
    m_fittedNames = names;
    const QFontMetrics metrics(table->font());
    int width = table->header()->sectionSizeHint(RunHistoryModel::TaskColumn);
    for (const QString &name : names)
        width = std::max(width, metrics.horizontalAdvance(name));
    // Room for the cell's margins on both sides.
    const int margins = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1) + 8;
    table->setColumnWidth(
        RunHistoryModel::TaskColumn, std::clamp(width + margins, kTaskColumnMinWidth, kTaskColumnMaxWidth));
}

void RunHistoryWindow::clearRecords()
{
    const QString task = taskFilter->currentData().toString();
    const QString question = task.isEmpty() ? u"确定要清除全部任务的执行记录吗？此操作不能撤销。"_s
                                            : u"确定要清除任务“%1”的全部执行记录吗？此操作不能撤销。"_s.arg(task);
    if (!askToConfirm(question))
        return;
    clearButton->setEnabled(false);
    m_store.clear(task);
}

void RunHistoryWindow::recordsCleared(const QString &taskName, const QString &errorText)
{
    clearButton->setEnabled(true);
    m_model->reload();
    refreshTaskNames();
    if (!errorText.isEmpty()) {
        const QString which = taskName.isEmpty() ? u"全部任务"_s : u"任务“%1”"_s.arg(taskName);
        showErrorBox(u"未能清除%1的执行记录：%2"_s.arg(which, errorText));
    }
}

void RunHistoryWindow::chooseExportFile()
{
    const QString path
        = askSaveFileName(this, u"导出执行记录"_s, QDir::current().filePath(u"执行记录.csv"_s), u"CSV 文件 (*.csv)"_s);
    if (!path.isEmpty())
        exportTo(path);
}

bool RunHistoryWindow::exportTo(const QString &path)
{
    // Replacing runs.db (or a file of SQLite's beside it) would lose the records under the store.
    if (isRunsDatabaseFile(path, QFileInfo(m_store.databasePath()).absolutePath())) {
        showErrorBox(u"不能导出到执行记录文件本身：%1"_s.arg(path));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !m_model->exportCsv(&file) || !file.commit()) {
        showErrorBox(u"无法写入文件：%1（%2）"_s.arg(path, file.errorString()));
        return false;
    }
    return true;
}

void RunHistoryWindow::showFault()
{
    QStringList lines;
    const RunStoreFault fault = m_store.fault();
    if (fault.active)
        lines << fault.text();
    for (const QString &kept : m_store.movedAsideFiles())
        lines << movedAsideText(kept);
    faultText->setText(lines.join(u'\n'));
    faultText->setVisible(!lines.isEmpty());
}
