// The history window (执行记录) over a 1,000,000-row runs.db, painted on a real display: from
// asking for the window, as the task table's menu does, to the end of the first paint of its
// table with rows; and from choosing a task in its task filter to the end of the first paint of
// that task's rows. The main window is up first, as when an operator asks. Five rounds, each
// with a new history window and a new store; prints one line per round with wall and process
// CPU times. scripts/bench_records.sh runs it on a virtual X display and checks the goals.
//
//   history_window_bench <folder holding runs.db>
#include "gui/run_history_window.h"
#include "gui/tform3.h"
#include "records/run_history_model.h"
#include "records/run_store.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <functional>
#include <time.h>

using namespace Qt::StringLiterals;

namespace {

// Calls back after the paint of a watched widget has been handled, not before it.
class PaintWatchingApplication : public QApplication {
public:
    using QApplication::QApplication;

    std::function<void(QObject *)> afterPaint;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const bool paint = event->type() == QEvent::Paint;
        const bool handled = QApplication::notify(receiver, event);
        if (paint && afterPaint)
            afterPaint(receiver);
        return handled;
    }
};

double processCpuMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs the event loop until the table of window has painted rows for which done() holds, or
// for ten seconds; the milliseconds since clock started, or -1.
double untilPainted(PaintWatchingApplication &app, RunHistoryWindow *&window, const QElapsedTimer &clock,
    const std::function<bool(const RunHistoryModel &)> &done)
{
    double painted = -1;
    QEventLoop loop;
    app.afterPaint = [&](QObject *receiver) {
        if (window == nullptr || receiver != window->table->viewport() || window->model()->rowCount() == 0
            || !done(*window->model()))
            return;
        painted = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        app.afterPaint = nullptr;
        loop.quit();
    };
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    app.afterPaint = nullptr;
    return painted;
}

} // namespace

int main(int argc, char **argv)
{
    PaintWatchingApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: history_window_bench <folder holding runs.db>\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    // The main window, in an empty folder of its own and with settings of its own.
    QTemporaryDir home;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home.path());
    QDir::setCurrent(home.path());
    TForm3 form;
    form.show();
    {
        QEventLoop shown;
        app.afterPaint = [&](QObject *receiver) {
            if (receiver == &form)
                shown.quit();
        };
        QTimer::singleShot(10000, &shown, &QEventLoop::quit);
        shown.exec();
        app.afterPaint = nullptr;
    }
    for (int round = 0; round < 5; ++round) {
        RunStore store(folder, RetentionPolicy {.days = 0, .maxRowsPerTask = 0, .sizeCapBytes = 0});
        RunHistoryWindow *window = nullptr;
        QElapsedTimer clock;
        double cpu = processCpuMilliseconds();
        clock.start();
        // As TForm3::ShowRunHistory on 执行记录 over empty space: every task.
        window = new RunHistoryWindow(store, &form);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->showTask(QString());
        window->show();
        window->raise();
        window->activateWindow();
        const double firstPaint = untilPainted(app, window, clock, [](const RunHistoryModel &) { return true; });
        const double firstPaintCpu = processCpuMilliseconds() - cpu;

        const int index = 1 + round * 7 % (window->taskFilter->count() - 1);
        const QString task = window->taskFilter->itemData(index).toString();
        cpu = processCpuMilliseconds();
        clock.restart();
        window->taskFilter->setCurrentIndex(index);
        const double filterPaint = untilPainted(
            app, window, clock, [&](const RunHistoryModel &model) { return model.runAt(0).taskName == task; });
        const double filterPaintCpu = processCpuMilliseconds() - cpu;

        std::printf("round %d first_paint_ms %.3f first_paint_cpu_ms %.3f filter_task_paint_ms %.3f "
                    "filter_task_paint_cpu_ms %.3f rows %d\n",
            round, firstPaint, firstPaintCpu, filterPaint, filterPaintCpu, window->model()->rowCount());
        std::fflush(stdout);
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (firstPaint < 0 || filterPaint < 0)
            return 1;
    }
    return 0;
}
