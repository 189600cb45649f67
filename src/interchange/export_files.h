#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <functional>

// One file an export makes: its name in the output folder and its bytes.
struct ExportFile {
    QString name;
    QByteArray content;
};

// A task left out of an export, with the reason in words.
struct SkippedTask {
    int lineNumber = 0;
    QString name;
    QString reason;
};

// Takes each file of an export as soon as it is made, in order. An export given one hands its
// files over instead of keeping them in ExportResult::files, so they can be written meanwhile.
using ExportFileSink = std::function<void(ExportFile &&file)>;

// What an export makes of a task file; nothing is written yet.
struct ExportResult {
    QList<ExportFile> files;
    QList<SkippedTask> skipped;
};

// The lines an export leaves out for a reason found before it, by line number (from 1), with the
// reason in words: the command passes --check's verdict of each line it refuses.
using LineRefusals = QHash<int, QString>;

// "# chengyu-tasks --export <kind>:", the start of every file an export of that kind ("systemd",
// "crontab", "kubernetes") writes. A later export of the kind into the same folder removes the
// files that start so and that it does not make again; it never touches any other file.
QString exportFileMark(QStringView kind);

// The file that lists the skipped tasks of the systemd export.
inline const QString kSkippedFileName = QStringLiteral("chengyu-tasks-skipped.txt");

// The skipped tasks as comment lines, one per task: "# 第N行 任务 'name': reason".
QByteArray skippedTaskLines(const QList<SkippedTask> &skipped);
// One such line without the "# ", for messages.
QString describeSkipped(const SkippedTask &task);
