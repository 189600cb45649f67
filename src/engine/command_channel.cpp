#include "engine/command_channel.h"

#include "engine/webhook_format.h"

#include <chrono>

using namespace Qt::StringLiterals;

CommandChannel::CommandChannel(Options options, Say say, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_words(QProcess::splitCommand(m_options.command)),
      m_say(std::move(say)),
      m_trouble(channelName(), m_options.troubleIntervalMs)
{
    m_limit.setSingleShot(true);
    m_limit.setInterval(m_options.limitMs);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        if (!m_process)
            return;
        m_killedForTime = true;
        m_process->kill();
    });
}

CommandChannel::~CommandChannel()
{
    m_queue.clear();
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

qint64 CommandChannel::nowMs() const
{
    if (m_options.nowMs)
        return m_options.nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CommandChannel::send(const AlertMessage &message, Done done)
{
    if (static_cast<qsizetype>(m_queue.size()) >= m_options.queueLimit) {
        const QString reason = u"待执行的告警已达 %1 条，此条被丢弃"_s.arg(m_options.queueLimit);
        if (const std::optional<QString> line = m_trouble.failed(reason, nowMs()); line && m_say)
            m_say(*line);
        if (done)
            done(reason);
        return false;
    }
    m_queue.push_back(Job {message, std::move(done)});
    if (!m_process)
        startNext();
    return true;
}

void CommandChannel::startNext()
{
    while (!m_queue.empty() && !m_process) {
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        m_runningDone = std::move(job.done);
        if (m_words.isEmpty()) {
            finish(u"告警命令为空"_s);
            continue;
        }
        m_killedForTime = false;
        m_process = std::make_unique<QProcess>();
        m_process->setProgram(m_words.front());
        m_process->setArguments(m_words.mid(1));
        m_process->setProcessEnvironment(commandEnvironment(job.message, QProcessEnvironment::systemEnvironment()));
        m_process->setStandardInputFile(QProcess::nullDevice());
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->setStandardErrorFile(QProcess::nullDevice());
        connect(m_process.get(), &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            if (m_killedForTime)
                finish(u"%1 秒内未结束，已终止"_s.arg((m_options.limitMs + 999) / 1000));
            else if (status == QProcess::CrashExit)
                finish(u"程序异常结束"_s);
            else if (code != 0)
                finish(u"退出码 %1"_s.arg(code));
            else
                finish({});
        });
        connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                finish(u"无法启动 %1：%2"_s.arg(m_words.front(), m_process->errorString()));
        });
        m_limit.start();
        m_process->start();
    }
}

void CommandChannel::finish(const QString &error)
{
    m_limit.stop();
    if (m_process) {
        m_process->disconnect(this);
        // Deleted once its own signal has returned.
        m_process.release()->deleteLater();
    }
    if (error.isEmpty()) {
        m_trouble.succeeded();
    } else if (const std::optional<QString> line = m_trouble.failed(error, nowMs()); line && m_say) {
        m_say(*line);
    }
    if (const Done done = std::exchange(m_runningDone, {}))
        done(error);
    // Not from inside the finished process's signal: the next one starts on the next turn.
    QMetaObject::invokeMethod(
        this, [this] { startNext(); }, Qt::QueuedConnection);
}

QProcessEnvironment commandEnvironment(const AlertMessage &message, const QProcessEnvironment &base)
{
    QProcessEnvironment environment = base;
    environment.insert(u"CHENGYU_EVENT"_s, message.event());
    environment.insert(u"CHENGYU_TASK"_s, message.taskNames());
    environment.insert(u"CHENGYU_ADDRESS"_s, message.addresses());
    environment.insert(u"CHENGYU_MESSAGE"_s, message.text);
    environment.insert(u"CHENGYU_TIME"_s, alertTimeText(message.timeMs));
    environment.insert(u"CHENGYU_COUNT"_s, QString::number(message.events.size()));
    environment.insert(u"CHENGYU_TITLE"_s, alertTitle(message));
    return environment;
}
