#pragma once

#include "tasks/task_line.h"

#include <QString>

#include <array>

// The task editor's current values, which the window binds to its controls. Validation reads
// them and writes the normalised list texts back; the task line is composed from them.
struct EditorValues {
    QString name; // Edit1, as typed
    QString dayList; // Edit2, days of the month
    QString weekdayList; // Edit3, 1 Monday to 7 Sunday
    QString hourList; // Edit4, hours of the day
    QString address; // Edit5, as typed
    bool enabled = true; // CheckBox1
    std::array<bool, kMinutesPerHour> minutes {}; // ListBox1: minutes[n] = item "n" selected

    bool operator==(const EditorValues &) const = default;
};
