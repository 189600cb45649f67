#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTimer;
class QTreeView;
class RunHistoryModel;
class RunStore;

// 执行记录: the runs kept in runs.db, newest first, with filters by task, by result and by
// date, columns sorted on a click (time, task, result, duration), the export of the filtered
// rows as CSV and 清除记录… of the chosen task or of all. Non-modal; Esc closes it. It follows
// the store as it writes new rows, and the rows other programs write to the same file (the
// headless service in the same folder). Above the table it says the store's fault under way
// (its cause and the rows lost so far; gone once rows are kept again) and every damaged runs.db
// moved aside, by name.
class RunHistoryWindow : public QWidget {
    Q_OBJECT

public:
    // How often an open window looks for rows written by another program.
    static constexpr int kPollMs = 1000;

    // The store outlives the window.
    explicit RunHistoryWindow(RunStore &store, QWidget *parent = nullptr);

    // Shows the runs of this task, or of every task for an empty name.
    void showTask(const QString &taskName);
    // Shows the window centred over `over` (the main window) when it is not open yet, on the
    // screen that holds it; raised and active either way.
    void openOver(const QWidget *over);

    RunHistoryModel *model() const { return m_model; }

    QComboBox *taskFilter;
    QComboBox *resultFilter;
    QCheckBox *dateFilter;
    QDateEdit *fromDate;
    QDateEdit *toDate;
    QPushButton *exportButton;
    QPushButton *clearButton;
    QLabel *faultText;
    QTreeView *table;

    // Writes the filtered rows to the file, as the export button does after asking for the
    // file; shows an error box when the file cannot be written.
    bool exportTo(const QString &path);
    // 清除记录…: asks, then removes every row of the task chosen in the task filter (of every
    // task when it shows 全部任务). Whatever the result and date filters show.
    void clearRecords();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void applyFilter();
    void refreshTaskNames();
    void fitTaskColumn(const QStringList &names);
    void chooseExportFile();
    void showFault();
    void recordsCleared(const QString &taskName, const QString &errorText);

    RunStore &m_store;
    RunHistoryModel *m_model;
    QTimer *m_poll;
    QStringList m_fittedNames; // the task names the name column was last fitted to
};
