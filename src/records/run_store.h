#pragma once

#include "records/retention_policy.h"
#include "records/run_record.h"
#include "records/store_fault.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

struct RunStoreOptions {
    int queueCapacity = 10000; // rows waiting beyond this are dropped and counted
    int busyTimeoutMs = 100; // how long a write waits for a lock another connection holds
    // Rows deleted by one retention step at most: each row costs a page write in most of the
    // indexes; 25 keep a step near a millisecond.
    int retentionRowsPerStep = 25;
    // The writer's pause between two retention steps, so that a round never hogs a core.
    int retentionStepPauseMs = 2;
    int reopenIntervalMs = 30000; // how often a database that could not be opened is tried again
    // Transactions (writes and retention steps) between two checkpoints of the write-ahead file.
    // A checkpoint is the writer's own action between them: it syncs, and starts the file over
    // (its new header synced too), so on a busy disk it takes tens of milliseconds while the
    // transaction after it costs what any other does. A retention step that deletes rows writes
    // about 40 pages, so 32 steps fill about the 4 MiB the file is cut back to.
    int commitsPerCheckpoint = 32;
    // A checkpoint is also made when the write-ahead file has grown past what it is cut back to
    // under the size cap, and after a round that shrank the file (the checkpoint cuts the
    // database file back too). One that a reader on older frames kept from copying everything
    // is tried again after this long, also when nothing more is written.
    int checkpointRetryMs = 2000;
    // The constructor returns at once and the writer opens the file on its own thread; call
    // waitUntilOpen() before a reader opens the file or faultChanged() is connected.
    bool openInBackground = false;
};

// The run records' one writer: runs.db in the given folder (beside task.txt), in WAL mode so
// the history window's reads never block a write. record() only puts the row in a bounded
// queue; a thread of the store's own writes the queue (several waiting rows in one
// transaction) and prunes the file in small retention steps between writes.
//
// Faults never reach the caller. A row that cannot be kept (queue full, disk full, database
// read-only, locked by another program) is dropped and counted in missingCount(); fault() says
// the spell under way (its cause and the rows it lost) until a row is kept again, and
// faultChanged() tells when that changes. A corrupt or foreign runs.db met at opening is moved
// aside as runs.db.corrupt (.corrupt.2, .corrupt.3 … never overwriting; renamed, never opened
// by anything but SQLite) and a new one started; movedAsideFiles() names the kept files.
class RunStore final : public QObject, public RunRecorder {
    Q_OBJECT
public:
    // Opens (or creates) folder/runs.db; returns once it is open or known to be unusable, so
    // that a reader opened after it finds the file in its final place (with openInBackground:
    // waitUntilOpen() returns then).
    explicit RunStore(const QString &folder, const RetentionPolicy &policy = {}, const RunStoreOptions &options = {},
        QObject *parent = nullptr);
    // Writes what is still queued (bounded by the busy timeout), then stops the writer.
    ~RunStore() override;

    static QString fileName() { return QStringLiteral("runs.db"); }
    QString databasePath() const;

    // Returns once the opening has finished, as the constructor does without openInBackground.
    void waitUntilOpen();

    // Any thread; returns at once.
    void record(const RunRecord &run) override;

    // Any thread. Rows recorded but not kept, over the store's life.
    qint64 missingCount() const;
    // Any thread. The latest fault: under way (active) or over; episode 0 when none was met.
    RunStoreFault fault() const;
    // Any thread. True once a fault has been met; faultText() is the latest one's text.
    bool faultSeen() const;
    QString faultText() const;
    // Any thread. The damaged or foreign files moved aside so far, oldest first (full paths).
    QStringList movedAsideFiles() const;

    // Any thread. Takes effect with the next retention step, which starts a new round at once.
    void setRetentionPolicy(const RetentionPolicy &policy);
    RetentionPolicy retentionPolicy() const;

    // Any thread: removes every row of the task (of every task for an empty name), those
    // recorded before this call and still queued included, on the writer's thread, between
    // two writes; cleared() tells when it is done.
    void clear(const QString &taskName);

    // Any thread: waits until every row recorded so far is written or counted missing, every
    // clear() is done, and the retention round in progress has finished. False on timeout. For
    // tests and benchmarks.
    bool waitUntilIdle(int timeoutMs = 30000);

Q_SIGNALS:
    // Emitted on the writer thread after rows were committed (a queued connection delivers it
    // to the window): the history model's refresh().
    void recordsWritten();
    // A fault began, lost more rows, changed its cause or ended: read fault(). Emitted on the
    // writer thread, or on the thread of a record() that found the queue full; a fault of the
    // opening is emitted before waitUntilOpen() returns, so a listener connected after it looks
    // at fault() once itself (RunStoreFaultFollower).
    void faultChanged();
    // A damaged or foreign runs.db was moved aside: the last of movedAsideFiles(). As with
    // faultChanged(), one moved at the opening is only in the list.
    void movedAside();
    // Emitted on the writer thread when a clear() is done: errorText is empty when the rows are
    // gone, otherwise why they are not (Chinese).
    void cleared(const QString &taskName, const QString &errorText);

private:
    class Writer;
    QString m_path;
    std::unique_ptr<Writer> m_writer;
};
