#include "support/event_pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

bool pumpUntil(const std::function<bool()> &condition, qint64 limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    return true;
}

void pumpEventsFor(qint64 ms)
{
    pumpUntil([] { return false; }, ms);
}

bool waitUntil(const std::function<bool()> &condition, qint64 limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        QThread::msleep(10);
    }
    return true;
}
