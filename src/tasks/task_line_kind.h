#pragma once

#include <QString>
#include <QStringView>

// What the worker makes of a task line as a whole, before it looks at any list: the one verdict
// that --check, --next and the exports share, so that they name a line alike.
enum class TaskLineKind {
    Blank, // nothing but code units up to U+0020: skipped
    Short, // fewer than seven fields: never tested, whatever it holds
    Disabled, // the enabled field is exactly "否"
    Active, // tested in every cycle
};

TaskLineKind taskLineKind(QStringView line);

// The words for a Short line, as --check and --next say them and the exports list it.
inline const QString kShortTaskLineText = QStringLiteral("任务行不足七个字段");

// The key under which the worker's register keeps a name's last run: names that differ only in
// letter case share it, and so share one last-run stamp.
QString stampKey(const QString &name);
