#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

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

// The file that lists the skipped tasks of the systemd export.
inline const QString kSkippedFileName = QStringLiteral("chengyu-tasks-skipped.txt");

// The skipped tasks as comment lines, one per task: "# 第N行 任务 'name': reason".
QByteArray skippedTaskLines(const QList<SkippedTask> &skipped);
// One such line without the "# ", for messages.
QString describeSkipped(const SkippedTask &task);
