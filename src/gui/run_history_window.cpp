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
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QTreeView>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString kAllTasks = u"全部任务"_s;

constexpr int kColumnWidths[] = {140, 90, 45, 70, 50, 70, 60, 300};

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

    // The store says so from its writer thread: the connection queues it to this one.
    connect(&m_store, &RunStore::recordsWritten, this, [this] {
        m_model->refresh();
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
