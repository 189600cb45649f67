#pragma once

#include <QtGlobal>

// How long runs.db keeps its rows. The settings dialog passes it to RunStore::setRetentionPolicy.
struct RetentionPolicy {
    int days = 90; // rows that started longer ago go (0: no age limit)
    int maxRowsPerTask = 5000; // older rows of a task beyond this many go (0: no limit)
    int keepFailuresPerTask = 50; // each task's newest failures stay whatever the age and row limits say
    // runs.db and its write-ahead file together (0: no cap). Over it, rows go oldest first in this
    // order: successes, missed runs, cancelled runs, failures beyond each task's kept failures,
    // then the kept failures themselves; never a task's newest keepNewestPerTask rows.
    qint64 sizeCapBytes = 100 * 1024 * 1024;
    // Each task's newest rows of any kind, which the size cap never takes: enough for the
    // tooltip's last run and a short history of every task, few enough that 100 tasks' fit
    // in the smallest cap (1 MiB) with room to spare.
    int keepNewestPerTask = 10;

    friend bool operator==(const RetentionPolicy &, const RetentionPolicy &) = default;
};
