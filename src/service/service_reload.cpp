#include "service/service_reload.h"

#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <ctime>

#include <pthread.h>

namespace {

sigset_t answerSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

} // namespace

void blockReloadAnswers()
{
    const sigset_t set = answerSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ReloadOutcome askServiceToReload(pid_t pid, std::chrono::milliseconds wait, QString &error)
{
    const sigset_t set = answerSignals();
    sigval value {};
    value.sival_int = kReloadAsk;
    if (::sigqueue(pid, SIGHUP, value) != 0) {
        error = qt_error_string(errno);
        return ReloadOutcome::NoService;
    }
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return ReloadOutcome::NoAnswer;
        const timespec timeout {time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
        siginfo_t info {};
        const int signal = ::sigtimedwait(&set, &info, &timeout);
        if (signal < 0) {
            if (errno == EINTR)
                continue;
            return ReloadOutcome::NoAnswer;
        }
        // Only the service's answer counts.
        if (info.si_pid == pid)
            return signal == SIGUSR1 ? ReloadOutcome::Done : ReloadOutcome::Refused;
    }
}

bool isReloadAsk(const signalfd_siginfo &info)
{
    return info.ssi_signo == SIGHUP && info.ssi_code == SI_QUEUE && info.ssi_int == kReloadAsk && info.ssi_pid != 0;
}

void answerReloadAsker(pid_t pid, bool done)
{
    ::sigqueue(pid, done ? SIGUSR1 : SIGUSR2, sigval {});
}
