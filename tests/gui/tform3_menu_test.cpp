// The task table's context menu, and that a right press selects and reports as it always did.
#include "gui/tform3.h"

#include "core/ui_handover.h"
#include "gui/process_values.h"
#include "gui/run_history_window.h"
#include "gui/settings_dialog.h"
#include "gui/window_records.h"
#include "records/run_store.h"
#include "support/qstring_printer.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"
#include "ui/message_boxes.h"
#include "ui/system_tray.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// What a press did: the selection changes as the selection relay reports them, and what the
// selection handler left behind.
struct PressEffect {
    QStringList reports; // "row:selected"
    QString editedTaskName;
    int editMode = 0;
    bool editPageShown = false;
    QString nameInEditor;
    QList<int> selectedRows;

    bool operator==(const PressEffect &) const = default;
};

void PrintTo(const PressEffect &e, std::ostream *out)
{
    *out << "reports " << e.reports.join(u' ').toStdString() << ", edited " << e.editedTaskName.toStdString()
         << ", mode " << e.editMode << ", edit page " << e.editPageShown << ", editor name "
         << e.nameInEditor.toStdString() << ", selected " << e.selectedRows.size();
}

class TaskTableMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setSystemTrayAvailableForTesting(true);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
        dir.writeFile(u"task.txt"_s,
            taskFileBytes({u"甲|1||||||http://127.0.0.1:9/a"_s, u"乙|2||||||http://127.0.0.1:9/b"_s,
                u"丙|3||||||http://127.0.0.1:9/c"_s}));
    }
    void TearDown() override
    {
        form.reset();
        reopenUiHandover();
        setSystemTrayAvailableForTesting(std::nullopt);
    }

    TForm3 &open()
    {
        form = std::make_unique<TForm3>();
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QObject::connect(form->ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, form.get(),
            [this](const QItemSelection &selected, const QItemSelection &deselected) {
                for (const QModelIndex &index : deselected.indexes())
                    if (index.column() == 0)
                        reports.append(u"%1:false"_s.arg(index.row()));
                for (const QModelIndex &index : selected.indexes())
                    if (index.column() == 0)
                        reports.append(u"%1:true"_s.arg(index.row()));
            });
        return *form;
    }

    QPoint rowPoint(int row) const
    {
        return form->ListView1->visualRect(form->ListView1->model()->index(row, 1)).center();
    }
    QPoint emptyPoint() const { return {100, form->ListView1->viewport()->height() - 10}; }

    // A click as the desktop delivers it: on X11 the context menu event follows the right press.
    void click(Qt::MouseButton button, QPoint at)
    {
        QWidget *viewport = form->ListView1->viewport();
        QTest::mousePress(viewport, button, {}, at);
        if (button == Qt::RightButton) {
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
            QApplication::sendEvent(viewport, &event);
        }
        QTest::mouseRelease(viewport, button, {}, at);
    }

    QMenu *rightClickMenu(QPoint at)
    {
        click(Qt::RightButton, at);
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    }

    PressEffect press(Qt::MouseButton button, QPoint at)
    {
        reports.clear();
        click(button, at);
        closeMenu();
        PressEffect effect;
        effect.reports = reports;
        effect.editedTaskName = EditedTaskName;
        effect.editMode = EditMode;
        effect.editPageShown = form->PageControl1->currentWidget() == form->TabSheet1;
        effect.nameInEditor = form->Edit1->text();
        for (const QModelIndex &index : form->ListView1->selectionModel()->selectedRows())
            effect.selectedRows.append(index.row());
        return effect;
    }

    static void closeMenu()
    {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    }

    TempWorkDir dir;
    MessageBoxRecorder boxes;
    std::unique_ptr<TForm3> form;
    QStringList reports;
};

// Before the menu, a right press did what a left press does: the view selects on any button
// and the relay reports it, and the handler fills the editor. The menu changes none of it.
TEST_F(TaskTableMenuTest, ARightPressSelectsAndReportsAsALeftPressDoes)
{
    struct Case {
        const char *what;
        int row; // -1: empty space below the rows
        PressEffect effect;
    };
    const Case sequence[] = {
        {"on a row", 1, {{u"1:true"_s}, u"乙"_s, 2, true, u"乙"_s, {1}}},
        {"on another row", 0, {{u"1:false"_s, u"0:true"_s}, u"甲"_s, 2, true, u"甲"_s, {0}}},
        {"on the same row", 0, {{}, u"甲"_s, 2, true, u"甲"_s, {0}}},
        {"on empty space", -1, {{u"0:false"_s}, u"甲"_s, 2, true, u"甲"_s, {}}},
        {"on a row after empty space", 2, {{u"2:true"_s}, u"丙"_s, 2, true, u"丙"_s, {2}}},
    };
    for (const Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        open();
        EditMode = kEditModeNone;
        EditedTaskName.clear();
        for (const Case &c : sequence) {
            SCOPED_TRACE(std::string(button == Qt::LeftButton ? "left " : "right ") + c.what);
            EXPECT_EQ(press(button, c.row < 0 ? emptyPoint() : rowPoint(c.row)), c.effect);
        }
    }
    EXPECT_TRUE(boxes.boxes().empty());
}

// The entries of the menu of a right press at the point, and whether each is on.
QList<std::pair<QString, bool>> menuEntries(QMenu *menu)
{
    QList<std::pair<QString, bool>> entries;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            entries.append({action->text(), action->isEnabled()});
    }
    return entries;
}

TEST_F(TaskTableMenuTest, TheMenuOffersRunNowHistoryAndSettings)
{
    TForm3 &window = open();
    using Entries = QList<std::pair<QString, bool>>;

    QMenu *menu = rightClickMenu(rowPoint(1));
    ASSERT_NE(menu, nullptr) << "no menu after a right press on a row";
    EXPECT_EQ(menuEntries(menu), (Entries {{u"立即执行"_s, true}, {u"执行记录"_s, true}, {u"设置…"_s, true}}));
    menu->actions().at(1)->trigger();
    menu->close();
    ASSERT_NE(window.records().historyWindow(), nullptr);
    EXPECT_TRUE(window.records().historyWindow()->isVisible());
    EXPECT_EQ(window.records().historyWindow()->windowTitle(), u"执行记录"_s);
    EXPECT_EQ(window.records().historyWindow()->taskFilter->currentText(), u"乙"_s);

    // Over empty space: of every task, and nothing to run.
    menu = rightClickMenu(emptyPoint());
    ASSERT_NE(menu, nullptr) << "no menu after a right press on empty space";
    EXPECT_EQ(menuEntries(menu), (Entries {{u"立即执行"_s, false}, {u"执行记录"_s, true}, {u"设置…"_s, true}}));
    menu->actions().at(1)->trigger();
    menu->close();
    EXPECT_EQ(window.records().historyWindow()->taskFilter->currentText(), u"全部任务"_s);

    menu = rightClickMenu(rowPoint(0));
    ASSERT_NE(menu, nullptr);
    menu->actions().last()->trigger();
    menu->close();
    ASSERT_NE(window.records().settingsDialog(), nullptr);
    EXPECT_TRUE(window.records().settingsDialog()->isVisible());
    EXPECT_EQ(window.records().settingsDialog()->windowTitle(), u"设置"_s);
    // The left button never opens it.
    click(Qt::LeftButton, rowPoint(2));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(boxes.boxes().empty());
}

// The keyboard's ways to the menu: the Menu key and Shift+F10 with the table in focus, for the
// selected row (below it), or for every task when none is selected.
TEST_F(TaskTableMenuTest, TheMenuKeyAndShiftF10OpenTheMenuForTheSelectedRow)
{
    TForm3 &window = open();
    using Entries = QList<std::pair<QString, bool>>;
    const struct {
        const char *what;
        int row; // -1: no row selected
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool runNow;
        QString historyOf;
    } cases[] = {
        {"Menu key on 乙", 1, Qt::Key_Menu, Qt::NoModifier, true, u"乙"_s},
        {"Shift+F10 on 丙", 2, Qt::Key_F10, Qt::ShiftModifier, true, u"丙"_s},
        {"Menu key without a selected row", -1, Qt::Key_Menu, Qt::NoModifier, false, u"全部任务"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.row >= 0)
            click(Qt::LeftButton, rowPoint(c.row));
        else
            click(Qt::LeftButton, emptyPoint());
        window.ListView1->setFocus();
        QTest::keyClick(window.ListView1, c.key, c.modifiers);
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "no menu";
        EXPECT_EQ(menuEntries(menu), (Entries {{u"立即执行"_s, c.runNow}, {u"执行记录"_s, true}, {u"设置…"_s, true}}));
        if (c.row >= 0) {
            const QRect row = window.ListView1->visualRect(window.ListView1->model()->index(c.row, 1));
            EXPECT_EQ(menu->pos().y(), window.ListView1->viewport()->mapToGlobal(row.bottomLeft()).y())
                << "below the row, not where the mouse is";
        }
        // X11 also turns the Menu key into a context menu request at the pointer: no second menu.
        QContextMenuEvent keyboardRequest(
            QContextMenuEvent::Keyboard, rowPoint(0), window.ListView1->viewport()->mapToGlobal(rowPoint(0)));
        QApplication::sendEvent(window.ListView1, &keyboardRequest);
        EXPECT_EQ(QApplication::activePopupWidget(), menu);
        menu->actions().at(1)->trigger();
        menu->close();
        ASSERT_NE(window.records().historyWindow(), nullptr);
        EXPECT_EQ(window.records().historyWindow()->taskFilter->currentText(), c.historyOf);
        window.records().historyWindow()->close();
    }
    // F10 alone is not the menu's key.
    window.ListView1->setFocus();
    QTest::keyClick(window.ListView1, Qt::Key_F10);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(boxes.boxes().empty());
}

// The history window opens over the main window, not at the screen's corner.
TEST_F(TaskTableMenuTest, TheHistoryWindowOpensCentredOverTheMainWindow)
{
    TForm3 &window = open();
    window.records().showHistory({});
    RunHistoryWindow *history = window.records().historyWindow();
    ASSERT_NE(history, nullptr);
    // Small enough to be centred on the offscreen screen (800 x 600) with the window on it.
    history->close();
    history->resize(400, 300);
    window.move(100, 40);
    window.records().showHistory(u"乙"_s);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
    const QPoint offset = history->frameGeometry().center() - window.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 4);
}

TEST_F(TaskTableMenuTest, SettingsTakeEffectWhenTheDialogIsAccepted)
{
    TForm3 &window = open();
    EXPECT_EQ(window.records().runStore()->retentionPolicy().days, 90);
    window.records().showSettings();
    SettingsDialog *dialog = window.records().settingsDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->retentionDays->setText(u"14"_s);
    dialog->sizeCapMiB->setText(u"3"_s);
    dialog->alertsEnabled->setChecked(false);
    dialog->okButton->click();

    EXPECT_FALSE(window.records().settings().alertsEnabled);
    EXPECT_EQ(window.records().runStore()->retentionPolicy().days, 14);
    EXPECT_EQ(window.records().runStore()->retentionPolicy().sizeCapBytes, 3 * 1024 * 1024);
    EXPECT_EQ(loadAppSettings().retentionDays, 14);
    // A window opened later starts from the file.
    form.reset();
    reopenUiHandover();
    EXPECT_EQ(open().records().runStore()->retentionPolicy().days, 14);
}

} // namespace
