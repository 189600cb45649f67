#include "records/run_store.h"

#include "records/retention.h"
#include "records/runs_schema.h"
#include "records/sql_connection.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QVariant>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// SQLite's primary result codes that the store tells apart.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

// Rows written in one transaction at most.
constexpr size_t kBatchLimit = 1000;
// Retention rounds start after writes, at most this often, and right after the policy changes.
constexpr qint64 kRoundIntervalMs = 60 * 1000;

// Renames from to to with rename(2) alone, never over an existing file. QFile::rename would
// copy the file (opening it) where the rename fails, and the copy's close would drop SQLite's
// locks on it in this process.
bool renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // A file system without RENAME_NOREPLACE: the name was free a moment ago.
    return errno == EINVAL && !QFile::exists(to) && ::rename(source.constData(), target.constData()) == 0;
}

// Moves runs.db (and its write-ahead file) to the first of runs.db.corrupt, runs.db.corrupt.2,
// … that is free and drops runs.db-shm; the kept name, or "" when runs.db could not be moved.
QString moveToFreeCorruptName(const QString &path)
{
    const QString first = path + u".corrupt"_s;
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? first : first + u'.' + QString::number(n);
        if (QFile::exists(name) || QFile::exists(name + u"-wal"_s))
            continue;
        if (!renameNoReplace(path, name)) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        if (QFile::exists(path + u"-wal"_s))
            renameNoReplace(path + u"-wal"_s, name + u"-wal"_s);
        ::unlink(QFile::encodeName(path + u"-shm"_s).constData());
        return name;
    }
}

} // namespace

class RunStore::Writer {
public:
    Writer(RunStore *owner, const QString &path, const RetentionPolicy &policy, const RunStoreOptions &options)
        : m_owner(owner), m_path(path), m_options(options), m_policy(policy)
    {
        m_opened = m_openedPromise.get_future().share();
        m_thread = std::thread([this] { run(); });
        if (!options.openInBackground)
            m_opened.wait();
    }

    void waitUntilOpen() const { m_opened.wait(); }

    ~Writer()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    void record(const RunRecord &run) noexcept
    {
        bool full = false;
        try {
            const std::lock_guard lock(m_mutex);
            if (m_queue.size() >= static_cast<size_t>(m_options.queueCapacity) || m_stopping) {
                full = true;
            } else {
                m_queue.push_back(run);
                ++m_accepted;
            }
        } catch (...) {
            full = true;
        }
        if (full) {
            lose(1, u"执行记录太多，来不及写入"_s, false);
            return;
        }
        m_wake.notify_one();
    }

    void setPolicy(const RetentionPolicy &policy)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_policy = policy;
            m_policyChanged = true;
        }
        m_wake.notify_one();
    }

    void clear(const QString &taskName)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_clears.push_back(taskName);
        }
        m_wake.notify_one();
    }

    RetentionPolicy policy() const
    {
        const std::lock_guard lock(m_mutex);
        return m_policy;
    }

    bool waitUntilIdle(int timeoutMs)
    {
        std::unique_lock lock(m_mutex);
        return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
            [this] { return m_handled == m_accepted && !m_retentionActive && !m_policyChanged && m_clears.empty(); });
    }

    qint64 missing() const { return m_missing.load(); }
    RunStoreFault fault() const
    {
        const std::lock_guard lock(m_mutex);
        return m_fault;
    }
    QStringList movedAside() const
    {
        const std::lock_guard lock(m_mutex);
        return m_movedAside;
    }

private:
    // count rows were lost (0: the opening failed) for this cause. A new fault begins when none
    // is under way. Said at once when it begins or on the writer thread; more rows lost by a
    // record() elsewhere are said by the writer after its next step, not once per row.
    void lose(qint64 count, const QString &cause, bool onWriter)
    {
        m_missing.fetch_add(count);
        bool tell = false;
        {
            const std::lock_guard lock(m_mutex);
            const bool begins = !m_fault.active;
            if (begins) {
                m_fault.episode += 1;
                m_fault.active = true;
                m_fault.missing = 0;
            }
            const bool changed = begins || count > 0 || m_fault.cause != cause;
            m_fault.cause = cause;
            m_fault.missing += count;
            if (changed && (begins || onWriter))
                tell = true;
            else if (changed)
                m_faultUntold = true;
        }
        if (tell)
            Q_EMIT m_owner->faultChanged();
    }

    void lose(qint64 count, const QSqlError &error) { lose(count, storageFaultCause(error, m_path), true); }

    // A batch was kept: the fault under way is over, unless rows were lost meanwhile.
    void kept(qint64 missingBefore)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (!m_fault.active || m_missing.load() != missingBefore)
                return;
            m_fault.active = false;
            m_faultUntold = false;
        }
        Q_EMIT m_owner->faultChanged();
    }

    void tellUntoldFault()
    {
        bool tell = false;
        {
            const std::lock_guard lock(m_mutex);
            tell = std::exchange(m_faultUntold, false);
        }
        if (tell)
            Q_EMIT m_owner->faultChanged();
    }

    void run()
    {
        open(policy());
        m_openedPromise.set_value();
        std::deque<RunRecord> batch;
        for (;;) {
            bool policyChanged = false;
            std::deque<QString> clears;
            RetentionPolicy policy;
            bool stopping = false;
            qint64 missingBefore = 0;
            {
                std::unique_lock lock(m_mutex);
                const bool stepping = m_retention && m_retention->roundActive();
                const int waitMs = stepping ? m_options.retentionStepPauseMs
                    : !m_connection         ? m_options.reopenIntervalMs
                    : m_checkpointWanted    ? m_options.checkpointRetryMs
                                            : int(kRoundIntervalMs);
                const auto woken
                    = [this] { return m_stopping || !m_queue.empty() || m_policyChanged || !m_clears.empty(); };
                // With nothing written since the last round no round can be due, so an idle
                // store sleeps until a record, a new policy or the stop comes, rather than waking
                // once a minute for nothing (an idle service's only wake-up outside its worker).
                if (m_connection && !stepping && !m_wroteSinceRound && !m_checkpointWanted)
                    m_wake.wait(lock, woken);
                else
                    m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), woken);
                missingBefore = m_missing.load();
                while (!m_queue.empty() && batch.size() < kBatchLimit) {
                    batch.push_back(std::move(m_queue.front()));
                    m_queue.pop_front();
                }
                // A clear covers the rows recorded before it, so only those are taken with it.
                if (!m_clears.empty()) {
                    while (!m_queue.empty()) {
                        batch.push_back(std::move(m_queue.front()));
                        m_queue.pop_front();
                    }
                    clears = m_clears;
                }
                policyChanged = std::exchange(m_policyChanged, false);
                policy = m_policy;
                stopping = m_stopping;
                m_retentionActive = !stopping;
            }
            if (!m_connection && m_sinceOpenTry.elapsed() >= m_options.reopenIntervalMs)
                open(policy);
            if (m_connection && policyChanged)
                limitWal(policy);
            const int commitsBefore = m_commitsSinceCheckpoint;
            if (!batch.empty()) {
                write(batch, missingBefore);
                batch.clear();
            }
            tellUntoldFault();
            for (const QString &taskName : clears)
                removeRows(taskName);
            const bool shrank = !stopping && retain(policy, policyChanged);
            keepWalSmall(m_commitsSinceCheckpoint != commitsBefore, shrank);
            {
                const std::lock_guard lock(m_mutex);
                m_handled += m_pendingHandled;
                m_pendingHandled = 0;
                m_clears.erase(m_clears.begin(), m_clears.begin() + static_cast<qsizetype>(clears.size()));
                m_retentionActive = m_retention && m_retention->roundActive() && !m_stopping;
                if (m_stopping && m_queue.empty())
                    break;
            }
            m_idle.notify_all();
        }
        m_retention.reset();
        m_insert.reset();
        m_connection.reset();
        {
            const std::lock_guard lock(m_mutex);
            m_retentionActive = false;
        }
        m_idle.notify_all();
    }

    // Opens runs.db and brings its layout up to date; a corrupt or foreign file is moved aside
    // first. Leaves m_connection empty when the file cannot be used now.
    void open(const RetentionPolicy &policy)
    {
        m_sinceOpenTry.start();
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto connection
                = std::make_unique<SqlConnection>(m_path, u"QSQLITE_BUSY_TIMEOUT=%1"_s.arg(m_options.busyTimeoutMs));
            if (!connection->isOpen()) {
                lose(0, connection->openError());
                return;
            }
            QSqlError error;
            const Verdict verdict = inspect(connection->database(), &error);
            if (verdict == Verdict::Unusable) {
                if (error.isValid())
                    lose(0, error);
                else
                    lose(0, u"runs.db 由较新版本的程序建立"_s, true);
                return;
            }
            if (verdict == Verdict::Foreign) {
                connection.reset();
                if (!moveAside())
                    return;
                continue;
            }
            m_walLimit = RunsSchema::walLimitBytes(policy.sizeCapBytes);
            if (!RunsSchema::prepareForWriting(connection->database(), &error)
                || !RunsSchema::takeOverCheckpoints(connection->database(), &error)
                || !RunsSchema::limitWal(connection->database(), m_walLimit, &error)
                || !RunsSchema::rewriteApplicationId(connection->database(), &error)) {
                lose(0, error);
                return;
            }
            m_connection = std::move(connection);
            m_insert = std::make_unique<QSqlQuery>(m_connection->database());
            m_insert->prepare(u"INSERT INTO runs (task, \"trigger\", planned_minute, started_utc_ms, duration_ms, "
                              u"outcome, status_code, status_line, bytes, redirects, final_address, message) "
                              u"VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
            m_retention = std::make_unique<RetentionRunner>(m_connection->database());
            m_retention->startRound();
            // The file takes writes again: a fault of an earlier opening is over.
            kept(m_missing.load());
            return;
        }
    }

    enum class Verdict { Ours, Foreign, Unusable };

    // Ours: a file of ours at our version or older, or an empty one. Foreign: not a database,
    // corrupt, or another program's. Unusable: cannot be read now (locked …) or of a newer version.
    static Verdict inspect(QSqlDatabase &database, QSqlError *error)
    {
        QSqlQuery query(database);
        auto value = [&](const QString &statement, qint64 *out) {
            if (!query.exec(statement) || !query.next()) {
                *error = query.lastError();
                return false;
            }
            *out = query.value(0).toLongLong();
            return true;
        };
        qint64 applicationId = 0;
        qint64 version = 0;
        qint64 objects = 0;
        if (!value(u"PRAGMA application_id"_s, &applicationId) || !value(u"PRAGMA user_version"_s, &version)
            || !value(u"SELECT count(*) FROM sqlite_master"_s, &objects)) {
            const int code = sqliteCode(*error);
            return code == kSqliteNotADatabase || code == kSqliteCorrupt ? Verdict::Foreign : Verdict::Unusable;
        }
        if (applicationId == RunsSchema::kApplicationId) {
            if (version > RunsSchema::kCurrentVersion)
                return Verdict::Unusable;
            return Verdict::Ours;
        }
        return applicationId == 0 && version == 0 && objects == 0 ? Verdict::Ours : Verdict::Foreign;
    }

    // Renames only (no connection of ours holds the file now): opening it in any other way
    // would cost SQLite its locks on it when the descriptor closed.
    bool moveAside()
    {
        const QString target = moveToFreeCorruptName(m_path);
        if (target.isEmpty()) {
            lose(0, u"无法移走损坏的 runs.db"_s, true);
            return false;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_movedAside.append(target);
        }
        Q_EMIT m_owner->movedAside();
        return true;
    }

    void write(const std::deque<RunRecord> &batch, qint64 missingBefore)
    {
        const auto count = static_cast<qint64>(batch.size());
        m_pendingHandled += count;
        if (!m_connection) {
            // The cause is the opening's, still under way.
            lose(count, fault().cause, true);
            return;
        }
        QSqlDatabase &database = m_connection->database();
        QSqlError error;
        bool ok = database.transaction();
        if (!ok)
            error = database.lastError();
        for (auto it = batch.begin(); ok && it != batch.end(); ++it) {
            const RunRecord &run = *it;
            QSqlQuery &insert = *m_insert;
            insert.bindValue(0, run.taskName);
            insert.bindValue(1, static_cast<int>(run.trigger));
            insert.bindValue(2, run.plannedMinute.isNull() ? u""_s : run.plannedMinute);
            insert.bindValue(3, run.startedUtcMs);
            insert.bindValue(4, run.durationMs);
            insert.bindValue(5, static_cast<int>(run.outcome));
            insert.bindValue(6, run.statusCode);
            insert.bindValue(7, run.statusLine.isNull() ? u""_s : run.statusLine);
            insert.bindValue(8, run.bytesReceived);
            insert.bindValue(9, run.redirects);
            insert.bindValue(10, run.finalAddress.isNull() ? u""_s : run.finalAddress);
            insert.bindValue(11, run.message.isNull() ? u""_s : run.message);
            if (!(ok = insert.exec()))
                error = insert.lastError();
        }
        if (ok && !(ok = database.commit()))
            error = database.lastError();
        if (!ok) {
            database.rollback();
            lose(count, error);
            return;
        }
        m_wroteSinceRound = true;
        ++m_commitsSinceCheckpoint;
        kept(missingBefore);
        Q_EMIT m_owner->recordsWritten();
    }

    void removeRows(const QString &taskName)
    {
        QString errorText;
        if (!m_connection) {
            errorText = u"runs.db 未能打开"_s;
        } else {
            QSqlQuery remove(m_connection->database());
            const bool ok = taskName.isEmpty() ? remove.exec(u"DELETE FROM runs"_s) : [&] {
                remove.prepare(u"DELETE FROM runs WHERE task = ?"_s);
                remove.addBindValue(taskName);
                return remove.exec();
            }();
            if (ok)
                ++m_commitsSinceCheckpoint;
            else
                errorText = storageFaultCause(remove.lastError(), m_path);
        }
        Q_EMIT m_owner->cleared(taskName, errorText);
    }

    // One retention step, if a round is under way or due. True when a round that deleted rows or
    // freed pages has just finished.
    bool retain(const RetentionPolicy &policy, bool policyChanged)
    {
        if (!m_retention)
            return false;
        const bool due = m_wroteSinceRound && (!m_sinceRound.isValid() || m_sinceRound.elapsed() >= kRoundIntervalMs);
        if (!m_retention->roundActive() && (policyChanged || due)) {
            m_retention->startRound();
            m_wroteSinceRound = false;
            m_roundShrank = false;
        }
        if (!m_retention->roundActive())
            return false;
        const RetentionRunner::Step step
            = m_retention->step(policy, QDateTime::currentMSecsSinceEpoch(), m_options.retentionRowsPerStep);
        ++m_commitsSinceCheckpoint;
        m_roundShrank = m_roundShrank || step.rowsDeleted > 0 || step.pagesFreed > 0;
        // A failed step (locked by another program, say) ends the round; the next write starts one.
        if (!step.roundFinished)
            return false;
        m_sinceRound.start();
        return std::exchange(m_roundShrank, false);
    }

    // Applies the write-ahead file's limit under the policy's size cap.
    void limitWal(const RetentionPolicy &policy)
    {
        m_walLimit = RunsSchema::walLimitBytes(policy.sizeCapBytes);
        RunsSchema::limitWal(m_connection->database(), m_walLimit, nullptr);
        // A file longer than the new limit is cut back at the next checkpoint.
        m_checkpointWanted = m_checkpointWanted || RunsSchema::walOver(m_path, m_walLimit);
    }

    // Checkpoints after every commitsPerCheckpoint transactions, and when the write-ahead file
    // has grown past its limit (committed: whether this turn committed anything) or a round has
    // shrunk the file, so that runs.db and that file stay within the size cap between rounds.
    // One that a reader kept from copying everything is tried again after checkpointRetryMs.
    void keepWalSmall(bool committed, bool roundShrank)
    {
        if (!m_connection)
            return;
        if (roundShrank || (committed && RunsSchema::walOver(m_path, m_walLimit)))
            m_checkpointWanted = true;
        const bool retryDue
            = !m_checkpointTried.isValid() || m_checkpointTried.elapsed() >= m_options.checkpointRetryMs;
        if (m_commitsSinceCheckpoint < m_options.commitsPerCheckpoint && !(m_checkpointWanted && retryDue))
            return;
        bool complete = false;
        RunsSchema::checkpoint(m_connection->database(), nullptr, &complete);
        m_commitsSinceCheckpoint = 0;
        if (complete) {
            m_checkpointWanted = false;
            m_checkpointTried.invalidate();
        } else {
            m_checkpointTried.start();
        }
    }

    RunStore *m_owner;
    const QString m_path;
    const RunStoreOptions m_options;
    std::promise<void> m_openedPromise; // set by the writer once the opening has finished
    std::shared_future<void> m_opened;
    std::thread m_thread;

    // Shared with the callers, under m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<RunRecord> m_queue;
    std::deque<QString> m_clears; // task names; empty: every task
    RetentionPolicy m_policy;
    bool m_policyChanged = false;
    bool m_stopping = false;
    bool m_retentionActive = true;
    quint64 m_accepted = 0;
    quint64 m_handled = 0;
    RunStoreFault m_fault;
    bool m_faultUntold = false; // rows lost by record() not yet said through faultChanged()
    QStringList m_movedAside;
    std::atomic<qint64> m_missing {0};

    // The writer thread's own.
    std::unique_ptr<SqlConnection> m_connection;
    std::unique_ptr<QSqlQuery> m_insert;
    std::unique_ptr<RetentionRunner> m_retention;
    quint64 m_pendingHandled = 0;
    int m_commitsSinceCheckpoint = 0;
    qint64 m_walLimit = 0; // the write-ahead file is cut back to this after a checkpoint
    bool m_checkpointWanted = false; // over its limit, or a round shrank the file: checkpoint
    QElapsedTimer m_checkpointTried; // since a checkpoint that could not copy everything
    bool m_roundShrank = false; // the round in progress has deleted rows or freed pages
    bool m_wroteSinceRound = false;
    QElapsedTimer m_sinceRound;
    QElapsedTimer m_sinceOpenTry;
};

RunStore::RunStore(
    const QString &folder, const RetentionPolicy &policy, const RunStoreOptions &options, QObject *parent)
    : QObject(parent), m_path(QDir(folder).filePath(fileName()))
{
    m_writer = std::make_unique<Writer>(this, m_path, policy, options);
}

void RunStore::waitUntilOpen()
{
    m_writer->waitUntilOpen();
}

RunStore::~RunStore()
{
    m_writer.reset();
}

QString RunStore::databasePath() const
{
    return m_path;
}

void RunStore::record(const RunRecord &run)
{
    m_writer->record(run);
}

qint64 RunStore::missingCount() const
{
    return m_writer->missing();
}

RunStoreFault RunStore::fault() const
{
    return m_writer->fault();
}

bool RunStore::faultSeen() const
{
    return fault().episode != 0;
}

QString RunStore::faultText() const
{
    const RunStoreFault latest = fault();
    return latest.episode == 0 ? QString() : latest.text();
}

QStringList RunStore::movedAsideFiles() const
{
    return m_writer->movedAside();
}

void RunStore::setRetentionPolicy(const RetentionPolicy &policy)
{
    m_writer->setPolicy(policy);
}

RetentionPolicy RunStore::retentionPolicy() const
{
    return m_writer->policy();
}

void RunStore::clear(const QString &taskName)
{
    m_writer->clear(taskName);
}

bool RunStore::waitUntilIdle(int timeoutMs)
{
    return m_writer->waitUntilIdle(timeoutMs);
}
