#pragma once

#include "engine/alert_message.h"
#include "engine/channel_trouble.h"

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

// Runs the operator's command for each alert: the program and its arguments as written
// (QProcess::splitCommand), without a shell, so no text of a task ever becomes part of a
// command line; the alert is in its environment (commandEnvironment). One runs at a time, the
// next alerts wait in a bounded queue; one that has not ended after 10 s is killed. A command
// that keeps failing is said through `say` once an hour (ChannelTrouble). Lives on a thread with
// an event loop (the window's, the service's main thread).
class CommandChannel : public QObject {
public:
    static constexpr int kLimitMs = 10 * 1000;
    static constexpr qsizetype kQueueLimit = 64;

    struct Options {
        QString command;
        int limitMs = kLimitMs;
        qsizetype queueLimit = kQueueLimit;
        qint64 troubleIntervalMs = ChannelTrouble::kIntervalMs;
        std::function<qint64()> nowMs {}; // empty: the monotonic clock
    };
    using Say = std::function<void(const QString &line)>;
    // "" when the command ended with exit code 0, the reason otherwise.
    using Done = std::function<void(const QString &error)>;

    CommandChannel(Options options, Say say, QObject *parent = nullptr);
    // Kills a command still running.
    ~CommandChannel() override;

    // Runs the command for the message now, or after those before it; false when the queue is
    // full (dropped, counted as lost; `done` is told at once).
    bool send(const AlertMessage &message, Done done = {});

    QString channelName() const { return QStringLiteral("告警命令"); }

private:
    struct Job {
        AlertMessage message;
        Done done;
    };
    void startNext();
    void finish(const QString &error);
    qint64 nowMs() const;

    Options m_options;
    QStringList m_words;
    Say m_say;
    ChannelTrouble m_trouble;
    std::deque<Job> m_queue;
    std::unique_ptr<QProcess> m_process; // the one running
    Done m_runningDone;
    QTimer m_limit;
    bool m_killedForTime = false;
};

// The alert in a command's environment, added to the program's own: CHENGYU_EVENT (failure,
// reminder, recovered, missed; test for 发送测试通知), CHENGYU_TASK and CHENGYU_ADDRESS (one
// per line when several tasks are summed up; the password masked), CHENGYU_MESSAGE (the
// notice's text), CHENGYU_TIME (ISO 8601, local with offset), CHENGYU_COUNT (tasks), and
// CHENGYU_TITLE.
QProcessEnvironment commandEnvironment(const AlertMessage &message, const QProcessEnvironment &base);
