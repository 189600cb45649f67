#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

// A folder of stand-ins to put first on PATH when running an exported command: `date +%u` prints
// the weekday the test chooses, `chengyu-tasks` records the arguments it gets.
class FakeCommands {
public:
    FakeCommands();

    // Runs the program (e.g. /bin/sh with "-c" and a command) on the given weekday, 1 Monday to 7
    // Sunday. Returns the arguments chengyu-tasks got, or nothing when it did not run.
    std::optional<QStringList> run(const QStringList &command, int weekday) const;

private:
    QTemporaryDir m_dir;
};
