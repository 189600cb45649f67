#pragma once

#include "records/run_record.h"

#include <QString>

// The texts the history window, its CSV, the tooltip and the alerts show for a run's fields.
QString triggerText(RunRecord::Trigger trigger); // 计划 / 手动
QString outcomeText(RunRecord::Outcome outcome); // 成功 / HTTP 失败 / 网络失败 / 已取消 / 错过
QString runTimeText(qint64 utcMs); // local time, yyyy-MM-dd HH:mm:ss
bool isFailure(RunRecord::Outcome outcome); // an HTTP or network failure
// The planned minute's stamp yyyy-mm-dd-hh-nn as "yyyy-mm-dd hh:nn"; another text as it is.
QString plannedMinuteText(const QString &stamp);
