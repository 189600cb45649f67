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

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// SQLite's primary result codes that the store tells apart.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteNotADatabase = 26;

// Rows written in one transaction at most.
constexpr size_t kBatchLimit = 1000;
// Retention rounds start after writes, at most this often, and right after the policy changes.
constexpr qint64 kRoundIntervalMs = 60 * 1000;

QString faultReason(const QSqlError &error)
{
    // A failed commit comes without SQLite's code; its text is SQLite's fixed one.
    if (error.databaseText().contains(QLatin1String("database or disk is full")))
        return u"磁盘已满"_s;
    switch (sqliteCode(error)) {
    case kSqliteFull:
        return u"磁盘已满"_s;
    case kSqliteReadOnly:
        return u"数据库只读"_s;
    case kSqliteBusy:
    case kSqliteLocked:
        return u"数据库被其他程序占用"_s;
    default:
        return u"数据库出错：%1"_s.arg(error.databaseText().isEmpty() ? error.text() : error.databaseText());
    }
}

// The first name of runs.db.corrupt, runs.db.corrupt.2, … that is free.
QString freeCorruptName(const QString &path)
{
    const QString first = path + u".corrupt"_s;
    if (!QFile::exists(first) && !QFile::exists(first + u"-wal"_s))
        return first;
    for (int n = 2;; ++n) {
        const QString name = first + u'.' + QString::number(n);
        if (!QFile::exists(name) && !QFile::exists(name + u"-wal"_s))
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
            m_missing.fetch_add(1);
            noteFault(u"执行记录太多，来不及写入"_s);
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
    bool faultSeen() const { return m_faultSeen.load(); }
    QString faultText() const
    {
        const std::lock_guard lock(m_mutex);
        return m_faultText;
    }

private:
    void noteFault(const QString &reason)
    {
        const QString text = u"执行记录未能保存（%1），缺少的记录已计数。"_s.arg(reason);
        {
            const std::lock_guard lock(m_mutex);
            if (m_faultSeen.load())
                return;
            m_faultText = text;
            m_faultSeen.store(true);
        }
        Q_EMIT m_owner->firstFault(text);
    }

    void run()
    {
        open();
        m_openedPromise.set_value();
        std::deque<RunRecord> batch;
        for (;;) {
            bool policyChanged = false;
            std::deque<QString> clears;
            RetentionPolicy policy;
            bool stopping = false;
            {
                std::unique_lock lock(m_mutex);
                const bool stepping = m_retention && m_retention->roundActive();
                const int waitMs = stepping ? m_options.retentionStepPauseMs
                    : m_connection          ? int(kRoundIntervalMs)
                                            : m_options.reopenIntervalMs;
                const auto woken
                    = [this] { return m_stopping || !m_queue.empty() || m_policyChanged || !m_clears.empty(); };
                // With nothing written since the last round no round can be due, so an idle
                // store sleeps until a record, a new policy or the stop comes, rather than waking
                // once a minute for nothing (an idle service's only wake-up outside its worker).
                if (m_connection && !stepping && !m_wroteSinceRound)
                    m_wake.wait(lock, woken);
                else
                    m_wake.wait_for(lock, std::chrono::milliseconds(waitMs), woken);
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
                open();
            if (!batch.empty()) {
                write(batch);
                batch.clear();
            }
            for (const QString &taskName : clears)
                removeRows(taskName);
            if (!stopping)
                retain(policy, policyChanged);
            if (m_connection && m_commitsSinceCheckpoint >= m_options.commitsPerCheckpoint) {
                // A failed checkpoint (a reader in the way) is tried again after the next commits.
                RunsSchema::checkpoint(m_connection->database(), nullptr);
                m_commitsSinceCheckpoint = 0;
            }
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
    void open()
    {
        m_sinceOpenTry.start();
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto connection
                = std::make_unique<SqlConnection>(m_path, u"QSQLITE_BUSY_TIMEOUT=%1"_s.arg(m_options.busyTimeoutMs));
            if (!connection->isOpen()) {
                noteFault(faultReason(connection->openError()));
                return;
            }
            QSqlError error;
            const Verdict verdict = inspect(connection->database(), &error);
            if (verdict == Verdict::Unusable) {
                noteFault(error.isValid() ? faultReason(error) : u"runs.db 由较新版本的程序建立"_s);
                return;
            }
            if (verdict == Verdict::Foreign) {
                connection.reset();
                if (!moveAside())
                    return;
                continue;
            }
            if (!RunsSchema::prepareForWriting(connection->database(), &error)
                || !RunsSchema::takeOverCheckpoints(connection->database(), &error)) {
                noteFault(faultReason(error));
                return;
            }
            m_connection = std::move(connection);
            m_insert = std::make_unique<QSqlQuery>(m_connection->database());
            m_insert->prepare(u"INSERT INTO runs (task, \"trigger\", planned_minute, started_utc_ms, duration_ms, "
                              u"outcome, status_code, status_line, bytes, redirects, final_address, message) "
                              u"VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s);
            m_retention = std::make_unique<RetentionRunner>(m_connection->database());
            m_retention->startRound();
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

    bool moveAside()
    {
        const QString target = freeCorruptName(m_path);
        if (!QFile::rename(m_path, target)) {
            noteFault(u"无法移走损坏的 runs.db"_s);
            return false;
        }
        if (QFile::exists(m_path + u"-wal"_s))
            QFile::rename(m_path + u"-wal"_s, target + u"-wal"_s);
        QFile::remove(m_path + u"-shm"_s);
        return true;
    }

    void write(const std::deque<RunRecord> &batch)
    {
        const auto count = static_cast<qint64>(batch.size());
        m_pendingHandled += count;
        if (!m_connection) {
            m_missing.fetch_add(count);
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
            m_missing.fetch_add(count);
            noteFault(faultReason(error));
            return;
        }
        m_wroteSinceRound = true;
        ++m_commitsSinceCheckpoint;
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
                errorText = faultReason(remove.lastError());
        }
        Q_EMIT m_owner->cleared(taskName, errorText);
    }

    void retain(const RetentionPolicy &policy, bool policyChanged)
    {
        if (!m_retention)
            return;
        const bool due = m_wroteSinceRound && (!m_sinceRound.isValid() || m_sinceRound.elapsed() >= kRoundIntervalMs);
        if (!m_retention->roundActive() && (policyChanged || due)) {
            m_retention->startRound();
            m_wroteSinceRound = false;
        }
        if (!m_retention->roundActive())
            return;
        const RetentionRunner::Step step
            = m_retention->step(policy, QDateTime::currentMSecsSinceEpoch(), m_options.retentionRowsPerStep);
        ++m_commitsSinceCheckpoint;
        // A failed step (locked by another program, say) ends the round; the next write starts one.
        if (step.roundFinished)
            m_sinceRound.start();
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
    QString m_faultText;
    std::atomic<qint64> m_missing {0};
    std::atomic<bool> m_faultSeen {false};

    // The writer thread's own.
    std::unique_ptr<SqlConnection> m_connection;
    std::unique_ptr<QSqlQuery> m_insert;
    std::unique_ptr<RetentionRunner> m_retention;
    quint64 m_pendingHandled = 0;
    int m_commitsSinceCheckpoint = 0;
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

bool RunStore::faultSeen() const
{
    return m_writer->faultSeen();
}

QString RunStore::faultText() const
{
    return m_writer->faultText();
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
