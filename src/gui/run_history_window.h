#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTreeView;
class RunHistoryModel;
class RunStore;

// 执行记录: the runs kept in runs.db, newest first, with filters by task, by result and by
// date, and the export of the filtered rows as CSV. Non-modal; it follows the store as it
// writes new rows. Above the table it says the store's fault under way (its cause and the rows
// lost so far; gone once rows are kept again) and every damaged runs.db moved aside, by name.
class RunHistoryWindow : public QWidget {
    Q_OBJECT

public:
    // The store outlives the window.
    explicit RunHistoryWindow(RunStore &store, QWidget *parent = nullptr);

    // Shows the runs of this task, or of every task for an empty name.
    void showTask(const QString &taskName);

    RunHistoryModel *model() const { return m_model; }

    QComboBox *taskFilter;
    QComboBox *resultFilter;
    QCheckBox *dateFilter;
    QDateEdit *fromDate;
    QDateEdit *toDate;
    QPushButton *exportButton;
    QLabel *faultText;
    QTreeView *table;

    // Writes the filtered rows to the file, as the export button does after asking for the
    // file; shows an error box when the file cannot be written.
    bool exportTo(const QString &path);

private:
    void applyFilter();
    void refreshTaskNames();
    void chooseExportFile();
    void showFault();

    RunStore &m_store;
    RunHistoryModel *m_model;
};
