// Which program each of ours becomes: the launcher and the window's program with arguments become
// the command line, and say so when it cannot be found instead of running anything else.
#include "support/qstring_printer.h"
#include "support/temp_work_dir.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

Finished run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No display: a command must not need one, and the window must not open.
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    environment.remove(u"QT_QPA_PLATFORM"_s);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Finished finished;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return finished;
    finished.exitCode = process.exitCode();
    finished.out = QString::fromUtf8(process.readAllStandardOutput());
    finished.err = QString::fromUtf8(process.readAllStandardError());
    return finished;
}

QString programPath(const char *variable)
{
    return QString::fromLocal8Bit(std::getenv(variable));
}

TEST(SiblingProgramTest, TheLauncherAndTheWindowsProgramWithArgumentsBecomeTheCommandLine)
{
    for (const char *variable : {"CHENGYU_PROGRAM", "CHENGYU_WINDOW_PROGRAM"}) {
        SCOPED_TRACE(variable);
        const Finished finished = run(programPath(variable), {u"--version"_s});
        EXPECT_EQ(finished.exitCode, 0);
        EXPECT_EQ(finished.out, u"chengyu-tasks 1.0.0.0\n"_s);
        EXPECT_EQ(finished.err, QString());
    }
}

TEST(SiblingProgramTest, WithoutTheCommandLineBesideItTheProgramSaysWhyAndRunsNothing)
{
    // A copy alone in a folder: neither folder it looks in holds chengyu-tasks-cli.
    TempWorkDir dir;
    for (const char *variable : {"CHENGYU_PROGRAM", "CHENGYU_WINDOW_PROGRAM"}) {
        SCOPED_TRACE(variable);
        const QString copy = dir.filePath(u"alone"_s);
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(programPath(variable), copy));
        const Finished finished = run(copy, {u"--version"_s});
        EXPECT_EQ(finished.exitCode, 127);
        EXPECT_EQ(finished.out, QString());
        EXPECT_EQ(finished.err, u"chengyu-tasks: 无法启动程序（No such file or directory）\n"_s);
    }
}

} // namespace
