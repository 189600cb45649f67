#pragma once

#include "interchange/export_files.h"

#include <QString>
#include <QStringList>

struct KubernetesOptions {
    QString timeZone; // an IANA zone name for spec.timeZone and the container's TZ
    QString image; // the image packaging/Dockerfile builds
};

// A YAML double-quoted scalar holding exactly the text: "\" and "\"" escaped, control characters,
// the Unicode line breaks and the byte-order mark as \xNN or \uNNNN (unescaped, a YAML parser
// would fold or drop them).
QString yamlQuote(const QString &text);

// The CronJob name of a task: "chengyu-" and the name in lower-case letters, digits and "-"
// (a DNS-1123 label); a name that loses anything on the way (capitals, other characters) or
// comes out empty gets a tag of the whole name, so different names stay apart. At most 52
// characters, the longest CronJob name Kubernetes accepts, with room for UniqueNames' "-N".
QString cronJobStem(const QString &taskName);

// The file the export writes: one YAML document per CronJob, for `kubectl apply -f`.
inline const QString kCronJobsFileName = QStringLiteral("chengyu-tasks-cronjobs.yaml");

// One batch/v1 CronJob per exportable task, all in kCronJobsFileName (one file rather than ten
// thousand: writing that many small files costs more than the whole export); the skipped and
// refused tasks (readExportTasks) are comment lines at its top, under the export's mark.
ExportResult exportToKubernetes(
    const QStringList &taskLines, const KubernetesOptions &options, const LineRefusals &refused = {});
