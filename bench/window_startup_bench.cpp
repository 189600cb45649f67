// Time from process start to the main window's first paint, and the resident memory and the CPU
// time used at that moment: the program's own main sequence with 0 and with 10,000 tasks in
// task.txt, beside a bare Qt window of the same size, and beside the same bare window with one
// Chinese label laid out before it is shown (what the first line of text costs any window:
// fontconfig, a font and its fallback). Each iteration starts a fresh process (this program
// again, in its child role), which reports once its window has painted and ends.
#include "gui/app_main.h"
#include "gui/tform3.h"
#include "resident_memory.h"
#include "support/task_file_bytes.h"
#include "ui/font_config_load.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

extern char **environ;

namespace {

// CPU time of the whole process so far (every thread, also those that have ended), in µs.
long processCpuMicroseconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval &time) { return time.tv_sec * 1000000L + time.tv_usec; };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// Child role: report "shown <rss kB> <cpu µs>" on stdout at the first paint of the watched
// window, then quit.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(bool (*isWatched)(QObject *)) : m_isWatched(isWatched) { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_reported && event->type() == QEvent::Paint && m_isWatched(watched)) {
            m_reported = true;
            std::printf("shown %ld %ld\n", residentKilobytes(), processCpuMicroseconds());
            std::fflush(stdout);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool (*m_isWatched)(QObject *);
    bool m_reported = false;
};

int runChild(const char *role, const char *directory)
{
    if (!QDir::setCurrent(QString::fromLocal8Bit(directory)))
        return 2;
    int argc = 1;
    char name[] = "window_startup_bench";
    char *argv[] = {name, nullptr};
    const bool labelled = std::strcmp(role, "bare_label") == 0;
    const bool bare = labelled || std::strcmp(role, "bare") == 0;
    // The program's main() starts this before its QApplication (app/main.cpp).
    if (!bare)
        startFontConfigLoad();
    QApplication app(argc, argv);
    if (bare) {
        FirstPaint filter([](QObject *watched) { return watched->objectName() == u"bare"_s; });
        app.installEventFilter(&filter);
        QWidget window;
        window.setObjectName(u"bare"_s);
        window.setFixedSize(611, 533);
        if (labelled) {
            // The window's own font and one of its captions; sized to its text, so laid out now.
            QFont font(u"Tahoma"_s);
            font.setPointSize(8);
            window.setFont(font);
            auto *label = new QLabel(u"新建任务"_s, &window);
            label->adjustSize();
        }
        window.show();
        return app.exec();
    }
    FirstPaint filter([](QObject *watched) { return qobject_cast<TForm3 *>(watched) != nullptr; });
    app.installEventFilter(&filter);
    return runMainSequence(app);
}

QString taskFolder(int tasks)
{
    static QTemporaryDir root;
    const QString path = root.filePath(QString::number(tasks));
    if (QDir(path).exists())
        return path;
    QDir().mkpath(path);
    if (tasks > 0) {
        QStringList lines;
        for (int i = 0; i < tasks; ++i)
            lines.append(u"task%1|0,15,30,45|8,12,18|1,2,3,4,5|||是|http://127.0.0.1:9/%1"_s.arg(i));
        const QByteArray bytes = taskFileBytes(lines);
        QFile file(path + u"/task.txt"_s);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
    }
    return path;
}

// Starts this program as a child and waits for its report; returns false when it failed.
bool startChild(const char *role, const QString &folder, double &seconds, long &rssKilobytes, long &cpuMicroseconds)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const QByteArray directory = QFile::encodeName(folder);
    std::string self = "/proc/self/exe";
    std::string childFlag = "--child";
    char *argv[]
        = {self.data(), childFlag.data(), const_cast<char *>(role), const_cast<char *>(directory.constData()), nullptr};

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    char buffer[128] = {};
    size_t used = 0;
    while (used + 1 < sizeof buffer && std::memchr(buffer, '\n', used) == nullptr) {
        const ssize_t got = ::read(pipeFds[0], buffer + used, sizeof buffer - 1 - used);
        if (got <= 0)
            break;
        used += static_cast<size_t>(got);
    }
    const auto shown = std::chrono::steady_clock::now();
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (std::strncmp(buffer, "shown ", 6) != 0)
        return false;
    seconds = std::chrono::duration<double>(shown - start).count();
    char *end = nullptr;
    rssKilobytes = std::strtol(buffer + 6, &end, 10);
    cpuMicroseconds = std::strtol(end, nullptr, 10);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void startUp(benchmark::State &state, const char *role, int tasks)
{
    const QString folder = taskFolder(tasks);
    long rssTotal = 0;
    long cpuTotal = 0;
    for (auto _ : state) {
        double seconds = 0;
        long rss = 0;
        long cpu = 0;
        if (!startChild(role, folder, seconds, rss, cpu)) {
            state.SkipWithError("the child did not report its window");
            return;
        }
        state.SetIterationTime(seconds);
        rssTotal += rss;
        cpuTotal += cpu;
    }
    state.counters["rss_MiB"]
        = benchmark::Counter(static_cast<double>(rssTotal) / 1024.0 / static_cast<double>(state.iterations()));
    // CPU of all the child's threads up to the first paint: steadier than wall time on a shared
    // machine.
    state.counters["cpu_ms"]
        = benchmark::Counter(static_cast<double>(cpuTotal) / 1000.0 / static_cast<double>(state.iterations()));
}

BENCHMARK_CAPTURE(startUp, bare_qt_window, "bare", 0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(startUp, bare_window_one_label, "bare_label", 0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(startUp, chengyu_0_tasks, "chengyu", 0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(startUp, chengyu_10000_tasks, "chengyu", 10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argv[2], argv[3]);
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
