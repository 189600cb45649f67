#pragma once

#include <QString>

#include <functional>

// The log view and the message box belong to the window; it registers them here so that
// the scheduler can report from any thread without knowing about widgets.

// Appends one line to the log view. Runs on the UI thread only.
using LogViewAppender = std::function<void(const QString &line)>;
// Shows a modal message box and returns when it is dismissed. Runs on the UI thread only.
using MessagePresenter = std::function<void(const QString &text)>;

// UI thread. An empty function unregisters. setLogView returns the appender it replaces.
LogViewAppender setLogView(LogViewAppender appender);
void setMessagePresenter(MessagePresenter presenter);

// Adds text as the new last line of the log view. Any thread: off the UI thread the append
// is handed to the UI thread and the caller waits until it is made, so lines land in the
// order they were produced. Raises AppError when the hand-over fails (window closing).
void AppendLogLine(const QString &text);

// While the log view appends a line: whether another thread waits for it (a worker's
// hand-over). Such a line must be in the view when the wait ends; its layout and paint may
// follow a moment later. UI thread.
bool isLogLineHandedOver();

// The hidden trace switch (the window's CheckBox2 mirrors itself into it). Any thread.
void setTraceEnabled(bool enabled);
bool isTraceEnabled();

// Writes one record to the trace file while the switch is on; nothing otherwise.
// Never raises: a failed write shows "日志写入错误" + reason in the message box while the
// caller waits, and the record is lost.
void WriteTrace(const QString &message);
// The same for the message head + tail.text; the tail's bytes are written as they are.
struct EncodedTraceText;
void WriteTrace(const QString &head, const EncodedTraceText &tail);
