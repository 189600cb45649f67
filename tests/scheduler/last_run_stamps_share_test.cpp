// Another thread (the task table's tooltip) looks names up in the register while the worker
// stores into it and reads it on its own thread. Run under ThreadSanitizer by the test command.
#include "scheduler/last_run_stamps.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRounds = 200;
constexpr int kNames = 40;

QString nameOf(int i)
{
    return u"任务"_s + QString::number(i);
}

// Stamps of later rounds compare greater; every few rounds a longer one moves the other parts.
QString stampOf(int round)
{
    return u"2026-12-16-"_s + QString::number(round).rightJustified(5, u'0') + (round % 7 == 0 ? u"-x"_s : u""_s);
}

} // namespace

TEST(LastRunShare, ALookupFromAnotherThreadSeesEachNamesStampsInTheOrderTheWorkerStoresThem)
{
    LastRunRegister stamps("UTF-8");
    std::atomic<bool> done {false};
    std::atomic<bool> workerFaulted {false};

    // The worker: the only writer, reading its own stores back without the lock. The register
    // grows as it goes (a name first stored in round i), and the trace asks for the bytes midway.
    std::thread worker([&] {
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i <= std::min(round, kNames - 1); ++i) {
                const QString name = nameOf(i);
                if (stamps.lookup(name) == stampOf(round))
                    workerFaulted = true;
                stamps.store(round % 2 == 0 ? name : name.toUpper(), stampOf(round));
                if (stamps.lookup(name) != stampOf(round))
                    workerFaulted = true;
            }
            if (round >= kRounds / 2 && stamps.encodedText().size() < stamps.text().size())
                workerFaulted = true;
        }
        done = true;
    });

    std::vector<QString> seen(kNames);
    QStringList faults;
    int reads = 0;
    while (!done || reads == 0) {
        for (int i = 0; i < kNames; ++i, ++reads) {
            const QString stamp = stamps.lookupShared(nameOf(i));
            if (stamp.isEmpty() ? !seen[size_t(i)].isEmpty()
                                : !stamp.startsWith(u"2026-12-16-"_s) || stamp < seen[size_t(i)])
                faults << nameOf(i) + u": "_s + seen[size_t(i)] + u" then "_s + stamp;
            seen[size_t(i)] = stamp;
        }
    }
    worker.join();

    EXPECT_FALSE(workerFaulted);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
    for (int i = 0; i < kNames; ++i)
        EXPECT_EQ(stamps.lookupShared(nameOf(i).toLower()), stampOf(kRounds - 1)) << i;
}
