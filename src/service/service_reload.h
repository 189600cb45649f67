#pragma once

#include <QString>

#include <chrono>

#include <sys/signalfd.h>
#include <sys/types.h>

// A reload that its asker waits for: `chengyu-tasks --reload PID`, the unit's ExecReload=, so
// that `systemctl reload` fails when the service kept its old list (systemd learns a reload's
// outcome only from that command's exit code). The asker sends SIGHUP with sigqueue and
// kReloadAsk as its value; the service answers that sender with SIGUSR1 once the new list runs
// (the new worker's first cycle has begun), SIGUSR2 when it kept the list it had or is ending.
// A plain SIGHUP (kill -HUP) reloads the same way and gets no answer.

inline constexpr int kReloadAsk = 0x52656c64;

// Keeps the answers from ending the asker before it waits for them. First thing, before any
// thread exists.
void blockReloadAnswers();

enum class ReloadOutcome {
    Done, // the new list runs
    Refused, // the service kept its list
    NoAnswer, // none within the wait
    NoService, // the signal could not be sent (the reason in `error`)
};
ReloadOutcome askServiceToReload(pid_t pid, std::chrono::milliseconds wait, QString &error);

// The service's side.
bool isReloadAsk(const signalfd_siginfo &info);
void answerReloadAsker(pid_t pid, bool done);
