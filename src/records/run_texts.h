#pragma once

#include "records/run_record.h"

#include <QString>

// The heads of the failure lines a run's message keeps, as the log view shows them: a failed
// request ("网页访问错误：" address ";" cause) and an error that left the visit.
inline const QString kVisitFailureHead = QStringLiteral("网页访问错误：");
inline const QString kVisitErrorHead = QStringLiteral("产生错误2");

// The texts the history window, its CSV, the tooltip and the alerts show for a run's fields.
QString triggerText(RunRecord::Trigger trigger); // 计划 / 手动
QString outcomeText(RunRecord::Outcome outcome); // 成功 / HTTP 失败 / 网络失败 / 已取消 / 错过
QString runTimeText(qint64 utcMs); // local time, yyyy-MM-dd HH:mm:ss
bool isFailure(RunRecord::Outcome outcome); // an HTTP or network failure
// The planned minute's stamp yyyy-mm-dd-hh-nn as "yyyy-mm-dd hh:nn"; another text as it is.
QString plannedMinuteText(const QString &stamp);
// Behind the reason of the last row of a stretch of missed minutes cut at the row cap: how many
// more were missed and the last of them, "（此后另有 N 次错过未逐条记录，最后一次在 yyyy-mm-dd hh:nn）".
QString missedBeyondRowsText(qint64 more, const QString &lastStamp);
// What went wrong, cause first: "Connection refused. — http://host/job" for the failure line
// "网页访问错误：http://host/job;Socket Error # 10061<CR LF>Connection refused.", the status line
// for an HTTP failure, the reason of a missed run; line breaks become blanks. The whole failure
// line is the run's message.
QString runCauseText(const RunRecord &run);
