#include "gui/tform3.h"

#include "core/app_error.h"
#include "gui/process_values.h"
#include "gui/task_table_model.h"
#include "tasks/editor_values.h"
#include "tasks/integer_text.h"
#include "tasks/schedule_list.h"
#include "tasks/task_file_keeper.h"
#include "tasks/task_line.h"
#include "tasks/task_validation.h"
#include "ui/message_boxes.h"

#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTreeView>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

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
// not taken all of it in: another program changed it, or its load dropped content. (After a
// failed start-up load the error box has named the file already.)
void tellKeptFile(const TaskFileWrite &write)
{
    if (write.kept() == TaskFileKept::ChangedOnDisk)
        ShowMessage(u"任务文件已被其他程序修改，原文件已另存为："_s + write.keptPath());
    else if (write.kept() == TaskFileKept::LoadDroppedContent)
        ShowMessage(u"任务文件中有未能读入的内容，原文件已另存为："_s + write.keptPath());
}

} // namespace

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
            const qint32 minute = StrToInt(piece);
            if (minute < 0 || minute >= kMinutesPerHour)
                throw AppError(u"List index out of bounds (%1)"_s.arg(minute));
            ListBox1->item(minute)->setSelected(true);
        }
    }
    ShowEditPage();
}

void TForm3::Button1Click()
{
    if (EditMode != kEditModeNew && EditMode != kEditModeEdit) {
        ShowLogPage();
        return;
    }

    EditorValues values;
    values.name = Edit1->text();
    values.dayList = Edit2->text();
    values.weekdayList = Edit3->text();
    values.hourList = Edit4->text();
    values.address = Edit5->text();
    values.enabled = CheckBox1->isChecked();
    for (int minute = 0; minute < kMinutesPerHour; ++minute)
        values.minutes[static_cast<size_t>(minute)] = ListBox1->item(minute)->isSelected();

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
