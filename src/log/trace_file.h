#pragma once

#include "core/clock.h"

#include <QByteArray>
#include <QString>

#include <functional>

// The end of a trace message whose bytes in the locale's code page were made beforehand: a
// long text that goes into many records is then encoded once.
struct EncodedTraceText {
    const QString &text;
    const QByteArray &bytes; // encodeLocaleText(text)
};

// The trace file: one record per write, appended, in the locale's code page.
// Record: "mmdd hh:nn:ss" + "," + thread id + ", " + message + CR LF.
class TraceFile {
public:
    explicit TraceFile(QString path = QStringLiteral("log.txt"), const Clock &clock = systemClock());

    // Opens (or creates) the file for appending, writes one record, closes it.
    // Other writers are kept out while it is open. Raises AppError with the file error's text;
    // a record that could be written only in part is taken back out of the file.
    void append(const QString &message) const;
    // The same for the message head + tail.text, with the same bytes.
    void append(const QString &head, const EncodedTraceText &tail) const;

    static QString composeRecord(const LocalTime &time, quint64 threadId, const QString &message);

private:
    // Writes the record that makeRecord() encodes, reading the clock once the file is locked.
    void write(const std::function<QByteArray(const QString &recordHead)> &makeRecord) const;

    QString m_path;
    const Clock &m_clock;
};

// The operating system's id of the calling thread.
quint64 currentThreadId();
