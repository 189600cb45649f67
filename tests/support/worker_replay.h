#pragma once

#include "core/app_error.h"
#include "scheduler/last_run_stamps.h"
#include "scheduler/next_runs.h"
#include "scheduler/scheduler_worker.h"
#include "scheduler/worker_control.h"
#include "support/fake_clock.h"
#include "tasks/task_line.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

#include <time.h>

// Drives the real polling cycle through a stretch of instants with a fake clock that shows the
// C library's local time, three cycles a minute (at 0, 20 and 40 s), on the UI thread, and keeps
// which line ran in which minute and what each cycle raised. Every line needs its own address.
class WorkerReplay {
public:
    explicit WorkerReplay(QStringList lines) : m_lines(std::move(lines)), m_runs(m_lines.size())
    {
        for (qsizetype i = 0; i < m_lines.size(); ++i)
            m_lineOfAddress.insert(SplitTaskLine(m_lines[i]).value(TaskField::kAddress), i);
    }

    // The local time the worker's clock shows at an instant, as the fake clock hands it out.
    static QDateTime localReading(qint64 second)
    {
        const time_t t = time_t(second);
        tm local {};
        localtime_r(&t, &local);
        return QDateTime(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
            QTime(local.tm_hour, local.tm_min, local.tm_sec), Qt::UTC);
    }

    // The minutes beginning at instants in [fromSecond, toSecond).
    void run(qint64 fromSecond, qint64 toSecond)
    {
        for (qint64 minute = fromSecond; minute < toSecond; minute += 60) {
            for (const int second : {0, 20, 40})
                cycle(minute, second);
        }
    }

    const QList<PlannedRun> &runsOf(qsizetype line) const { return m_runs[line]; }
    const QStringList &errors() const { return m_errors; }
    LastRunRegister &stamps() { return m_stamps; }

private:
    void cycle(qint64 minute, int second)
    {
        m_clock.set(localReading(minute + second));
        const VisitFunction visit = [&](const QString &address, const CancelSignal *) {
            const QDateTime shown = localReading(minute);
            m_runs[m_lineOfAddress.value(address, -1)].append(
                {minute * 1000, {shown.date(), QTime(shown.time().hour(), shown.time().minute())}});
        };
        const WorkerSetup setup {m_stamps, m_clock, visit};
        try {
            runPollingCycle(setup, m_control, m_lines);
        } catch (...) {
            // What the worker's loop reports for a cycle that raises.
            const QString line = QStringLiteral("产生错误") + currentErrorMessage();
            if (!m_errors.contains(line))
                m_errors.append(line);
        }
    }

    QStringList m_lines;
    QList<QList<PlannedRun>> m_runs;
    QHash<QString, qsizetype> m_lineOfAddress;
    QStringList m_errors;
    LastRunRegister m_stamps {"UTF-8"};
    FakeClock m_clock;
    std::atomic<bool> m_runFlag {true};
    WorkerControl m_control {m_runFlag};
};
