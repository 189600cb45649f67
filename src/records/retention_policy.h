#pragma once

#include <QtGlobal>

// How long runs.db keeps its rows. The settings dialog passes it to RunStore::setRetentionPolicy.
struct RetentionPolicy {
    int days = 90; // rows that started longer ago go (0: no age limit)
    int maxRowsPerTask = 5000; // older rows of a task beyond this many go (0: no limit)
    int keepFailuresPerTask = 50; // each task's newest failures stay whatever the other limits say
    qint64 sizeCapBytes = 100 * 1024 * 1024; // over this, the oldest successes go first (0: no cap)

    friend bool operator==(const RetentionPolicy &, const RetentionPolicy &) = default;
};
