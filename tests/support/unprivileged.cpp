#include "support/unprivileged.h"

#include "core/app_error.h"

#include <QByteArray>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

QString errorOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const AppError &error) {
        return error.message();
    }
    return QString();
}

QString runUnprivileged(const std::function<QString()> &step)
{
    if (::geteuid() != 0)
        return step();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return u"pipe failed"_s;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        QByteArray answer;
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            answer = "cannot drop privileges";
        else
            answer = step().toUtf8();
        const ssize_t written = ::write(pipeFds[1], answer.constData(), size_t(answer.size()));
        ::_exit(written == answer.size() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    QByteArray answer;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, got);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that failed shows in the text, so the caller's comparison fails with it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return u"unprivileged step failed: "_s + QString::fromUtf8(answer);
    return QString::fromUtf8(answer);
}
