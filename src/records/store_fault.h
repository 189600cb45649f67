#pragma once

#include <QSqlError>
#include <QString>

// A spell in which the run records lose rows: from the first row (or the opening of runs.db)
// that failed until a row is kept again. The store numbers them; what the window and the
// service say of one comes from here.
struct RunStoreFault {
    quint64 episode = 0; // 0: none yet; each new spell takes the next number
    bool active = false; // rows are lost now; false once a row was kept again
    QString cause; // in Chinese: 磁盘已满, 文件夹只读 … (the latest of the spell)
    qint64 missing = 0; // rows lost in this spell so far

    // "执行记录未能保存（磁盘已满），已缺少 3 条记录。"
    QString text() const;
    // Said when the spell is over: "执行记录已恢复保存（此前因磁盘已满缺少 3 条记录）。"
    QString recoveredText() const;

    bool operator==(const RunStoreFault &) const = default;
};

// Said when a damaged or foreign runs.db was moved aside to keptPath (a full path).
QString movedAsideText(const QString &keptPath);

// Why runs.db could not be opened or written, in Chinese. SQLite's code decides where it says
// enough (full, locked, damaged); where the cause lies in the file system (cannot open,
// read-only, I/O error) the folder and the files are looked at, with stat, access, statvfs and
// getrlimit, never opened: a missing or read-only folder, a read-only file, a read-only file
// system, a full disk, the process's file-size limit. Falls back to a Chinese name of
// SQLite's code.
QString storageFaultCause(const QSqlError &error, const QString &databasePath);

// Follows the store's faults for one listener (the window's alerts, the service's standard
// error), which looks at the store's fault() once after it connects and again at each
// faultChanged(): tells the start of each spell once and its end once, however the looks and
// the spells interleave. A spell that began and ended between two looks is told both ways.
class RunStoreFaultFollower {
public:
    struct Change {
        bool began = false;
        bool ended = false;
    };
    Change follow(const RunStoreFault &fault);

private:
    quint64 m_episode = 0; // the latest spell told
    bool m_endTold = true;
};
