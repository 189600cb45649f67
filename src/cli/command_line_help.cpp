#include "cli/command_line.h"

using namespace Qt::StringLiterals;

// One text in both languages, so a script's log and a terminal without a Chinese locale both
// read it. The exit codes are ExitCode's.
QString commandLineHelp()
{
    return uR"(用法：
  chengyu-tasks                         打开窗口（不带任何参数）
  chengyu-tasks --headless [--dir 文件夹] [--trace] [--metrics 地址:端口]
                                        无窗口运行文件夹中 task.txt 的任务（默认当前文件夹），
                                        日志行逐行写到标准输出；--trace 打开跟踪文件 log.txt；
                                        --metrics 在该地址的 /metrics 提供 Prometheus 指标（如 127.0.0.1:9464，
                                        所有网卡须明确写 0.0.0.0；不给时取设置文件 [metrics] listen，均无则不提供）。
                                        SIGTERM/SIGINT 停止，SIGHUP 重新读取 task.txt（读不到完整的文件时
                                        继续执行原来的任务，并在标准输出说明原因）。
  chengyu-tasks --check [--dir 文件夹]   逐行检查 task.txt，列出每个问题及其行号；
                                        也列出设置文件中有误的设置（证书指纹行、告警渠道、指标地址）
  chengyu-tasks --next [次数] [--dir 文件夹]
                                        列出每个任务之后的执行时间（默认 3 次），或“never”及原因
  chengyu-tasks --visit 网址            用本程序的客户端访问一次网址；失败时在标准错误输出失败行
  chengyu-tasks --export systemd|crontab|kubernetes [--dir 文件夹] [--out 文件夹] [--time-zone 时区]
                                        把启用的任务导出为 systemd 定时器、crontab 或 Kubernetes CronJob；
                                        --check 不接受的任务不导出，与原因一起列出；再次导出到同一文件夹时，
                                        删除上次导出而这次没有的文件。--time-zone 给出 CronJob 的 IANA
                                        时区名（如 Asia/Shanghai），默认为本机时区
  chengyu-tasks --import crontab 文件 [--dir 文件夹] [--dry-run]
                                        把 crontab 中用 curl 或 wget 访问一个 http/https 网址的行变为任务，
                                        加在 task.txt 已有的行之后（文件为 - 时读标准输入）；任务名取自上一行的
                                        注释或网址，与已有的任务名不重复（不分大小写）。未导入的行与原因
                                        写到标准错误输出；--dry-run 只列出要加入的任务行，不写入
  chengyu-tasks --reload 进程号          让该进程的无窗口运行重新读取 task.txt 并等待结果：新任务开始执行
                                        时退出码为 0，服务继续执行原来的任务时为 1（systemd 单元的 ExecReload）
  chengyu-tasks --version               显示版本
  chengyu-tasks --help, -h              显示本帮助
  --                                    结束选项
  错误（以及未导出或未导入的任务）写到标准错误输出。Qt 自身的选项（如 -reverse、-style）不被接受。

设置文件 ~/.config/chengyu-tasks/chengyu-tasks.conf 的 [scheduler] 一节（窗口、--headless 与立即执行）：
  parallelVisits=1                      同时访问数，1 到 256；1 为逐个执行（默认）
  visitsPerHost=6                       每个服务器的同时访问数，1 到 256（默认 6）
  visitTimeLimitSeconds=0               单次访问时长上限（秒），0 到 86400；0 为不限（默认）

退出码：
  0   成功（--check 没有发现问题，--visit 访问成功）
  1   --check 发现问题，--visit 访问失败，--export 有任务无法导出（已列出原因），--import 有行未导入
      （已列出原因），或 --reload 未成功
  64  未知选项、缺少或错误的值、不能一起使用的选项，或找不到 CronJob 的 IANA 时区名
  66  无法进入文件夹或无法读取其中的 task.txt，或无法读取要导入的 crontab
  70  程序内部错误
  73  --export 无法写出输出文件夹，或无法删除上次导出的文件；--import 无法写入 task.txt
  75  另一个程序（窗口或无窗口运行）已在此文件夹中执行任务

Usage:
  chengyu-tasks                         open the window (no arguments)
  chengyu-tasks --headless [--dir DIR] [--trace] [--metrics ADDR:PORT]
                                        run the tasks of DIR/task.txt without a window (default: the
                                        working directory), the log lines on standard output, one per
                                        line; --trace turns the trace file log.txt on; --metrics serves
                                        Prometheus metrics at /metrics on that address (such as
                                        127.0.0.1:9464; every interface must be written 0.0.0.0; without
                                        it, [metrics] listen of the settings file, and none when unset).
                                        SIGTERM/SIGINT stop, SIGHUP reads task.txt again (when the whole
                                        file cannot be read, the tasks run on as they were and a line on
                                        standard output says why).
  chengyu-tasks --check [--dir DIR]     check every line of task.txt; print each problem with its line
                                        number; also the settings file's bad settings (pinned-fingerprint
                                        lines, alert channels, metrics address)
  chengyu-tasks --next [N] [--dir DIR]  each task's next N run times (default 3), or "never" and why
  chengyu-tasks --visit URL             one visit with the program's own client; on failure the
                                        failure line goes to standard error
  chengyu-tasks --export systemd|crontab|kubernetes [--dir DIR] [--out DIR] [--time-zone ZONE]
                                        export the enabled tasks as systemd timers, crontab lines or
                                        Kubernetes CronJobs; tasks that --check refuses are not exported
                                        but listed with the reason; exporting into the same folder again
                                        removes the files of the last export that this one does not make.
                                        --time-zone names the CronJobs' IANA zone (such as Asia/Shanghai),
                                        by default this machine's
  chengyu-tasks --import crontab FILE [--dir DIR] [--dry-run]
                                        make each crontab line that visits one http/https address with curl
                                        or wget a task, appended after the lines of task.txt (FILE - reads
                                        standard input); named by the comment line above it or by the address,
                                        unique among the task names (letter case ignored). The lines not
                                        imported go to standard error with the reason; --dry-run only prints
                                        the task lines it would append
  chengyu-tasks --reload PID            have the headless service of that process read task.txt again
                                        and wait for the outcome: exit code 0 once the new tasks run, 1 when
                                        the service kept the old ones (the systemd unit's ExecReload)
  chengyu-tasks --version               print the version
  chengyu-tasks --help, -h              print this help
  --                                    end of the options
  Errors (and the tasks not exported or imported) go to standard error. Qt's own options (such as
  -reverse, -style) are not accepted.

The [scheduler] section of ~/.config/chengyu-tasks/chengyu-tasks.conf (window, --headless, run now):
  parallelVisits=1                      visits in flight at once, 1 to 256; 1 visits one at a time (default)
  visitsPerHost=6                       at most this many to one server, 1 to 256 (default 6)
  visitTimeLimitSeconds=0               the longest one visit may last in seconds, 0 to 86400; 0: none (default)

Exit codes:
  0   success (--check found no problem, --visit succeeded)
  1   --check found a problem, --visit failed, --export could not export some tasks (listed),
      --import left some lines out (listed), or --reload did not succeed
  64  unknown option, missing or bad value, options that do not go together, or no IANA zone name
      for the CronJobs
  66  the folder cannot be entered or its task.txt cannot be read, or the crontab to import
  70  internal error
  73  --export cannot write its output folder or remove a file of the last export; --import cannot
      write task.txt
  75  another scheduler (a window or a headless copy) already runs this folder's tasks
)"_s;
}
