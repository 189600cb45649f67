// The desktop's notification service as a private session bus with a stand-in service: each
// alert replaces the one shown before (Notify's replaces_id), and says its kind.
#include "ui/desktop_alert.h"

#include "support/qstring_printer.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString appName;
        uint replacesId;
        QString appIcon;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout;
    };
    std::vector<Call> calls;

public Q_SLOTS:
    // As a notification server does: a new id for a new notification, the same id for one it
    // replaces.
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
        const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(actions);
        calls.push_back({appName, replacesId, appIcon, summary, body, hints, timeout});
        return replacesId != 0 ? replacesId : m_nextId++;
    }

private:
    uint m_nextId = 42;
};

class DesktopAlertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(u"dbus-daemon"_s);
        ASSERT_FALSE(daemon.isEmpty()) << "dbus-daemon is missing (scripts/setup.sh installs it)";
        // A bus of the test's own that starts no service by itself (a desktop may have a real
        // notification server ready to be started for the name).
        ASSERT_TRUE(folder.isValid());
        QFile config(folder.filePath(u"bus.conf"_s));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir="
            + folder.path().toUtf8()
            + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
              "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        bus.start(daemon, {u"--config-file"_s, config.fileName(), u"--nofork"_s, u"--print-address=1"_s});
        ASSERT_TRUE(bus.waitForStarted(10000));
        ASSERT_TRUE(bus.waitForReadyRead(10000));
        const QByteArray address = bus.readLine().trimmed();
        ASSERT_FALSE(address.isEmpty());
        // Read by Qt at the first use of the session bus in this process, which is here.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        service = QDBusConnection::connectToBus(QString::fromUtf8(address), u"notification-service"_s);
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerObject(
            u"/org/freedesktop/Notifications"_s, &notifications, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(u"org.freedesktop.Notifications"_s));
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(u"notification-service"_s);
        bus.kill();
        bus.waitForFinished(5000);
    }

    bool callsReach(size_t count)
    {
        return QTest::qWaitFor([&] { return notifications.calls.size() >= count; }, 10000);
    }

    QTemporaryDir folder;
    QProcess bus;
    QDBusConnection service {u"none"_s};
    FakeNotifications notifications;
};

TEST_F(DesktopAlertTest, EachAlertReplacesTheOneBeforeAndCarriesItsIcon)
{
    showDesktopAlert(nullptr, u"澄屿计划任务"_s, u"3 个任务失败：甲、乙、丙"_s);
    ASSERT_TRUE(callsReach(1));
    const FakeNotifications::Call &first = notifications.calls[0];
    EXPECT_EQ(first.appName, u"澄屿计划任务"_s);
    EXPECT_EQ(first.replacesId, 0u) << "nothing of ours to replace yet";
    EXPECT_EQ(first.appIcon, u"chengyu-tasks"_s);
    EXPECT_EQ(first.summary, u"澄屿计划任务"_s);
    EXPECT_EQ(first.body, u"3 个任务失败：甲、乙、丙"_s);
    EXPECT_EQ(first.hints.value(u"image-path"_s).toString(), u"dialog-warning"_s);

    // Three at once: an alert waits for the answer to the one sent before it (the id it is to
    // replace), and of those waiting only the newest is sent, since it would replace the others
    // at once. (Whether 二 goes before its wait depends on when the first answer arrives.)
    showDesktopAlert(nullptr, u"澄屿计划任务"_s, u"二"_s);
    showDesktopAlert(nullptr, u"澄屿计划任务"_s, u"三"_s);
    showDesktopAlert(nullptr, u"澄屿计划任务"_s, u"3 个任务已恢复：甲、乙、丙"_s, AlertIcon::Information);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return notifications.calls.back().body == u"3 个任务已恢复：甲、乙、丙"_s; }, 10000));
    QTest::qWait(200);
    ASSERT_LE(notifications.calls.size(), 3u);
    for (size_t i = 1; i < notifications.calls.size(); ++i) {
        EXPECT_NE(notifications.calls[i].body, u"三"_s) << "sent though a newer one waited";
        EXPECT_EQ(notifications.calls[i].replacesId, 42u) << "call " << i << " did not replace ours";
    }
    EXPECT_EQ(notifications.calls.back().hints.value(u"image-path"_s).toString(), u"dialog-information"_s);
    const size_t before = notifications.calls.size();

    // Without the service the alert is lost, and nothing waits for it.
    ASSERT_TRUE(service.unregisterService(u"org.freedesktop.Notifications"_s));
    showDesktopAlert(nullptr, u"澄屿计划任务"_s, u"无人接收"_s);
    QTest::qWait(300);
    ASSERT_TRUE(service.registerService(u"org.freedesktop.Notifications"_s));
    showDesktopAlert(nullptr, u"澄屿计划任务"_s, u"又有了"_s);
    ASSERT_TRUE(callsReach(before + 1));
    EXPECT_EQ(notifications.calls.back().body, u"又有了"_s);
    EXPECT_EQ(notifications.calls.back().replacesId, 42u);
    EXPECT_EQ(notifications.calls.size(), before + 1) << "the lost alert came after all";
}

TEST_F(DesktopAlertTest, TheHookSeesTheChannelAndTheIconInsteadOfTheService)
{
    struct Seen {
        AlertChannel channel;
        AlertIcon icon;
        QString text;
    };
    std::vector<Seen> seen;
    setDesktopAlertHook([&](AlertChannel channel, AlertIcon icon, const QString &, const QString &text) {
        seen.push_back({channel, icon, text});
    });
    showDesktopAlert(nullptr, u"澄屿计划任务"_s, u"任务“甲”已恢复，执行成功。"_s, AlertIcon::Information);
    QStringList threeArgs;
    setDesktopAlertHook([&](AlertChannel, const QString &, const QString &text) { threeArgs << text; });
    showDesktopAlert(nullptr, u"澄屿计划任务"_s, u"旧式的钩子"_s);
    setDesktopAlertHook({});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].channel, AlertChannel::Desktop);
    EXPECT_EQ(seen[0].icon, AlertIcon::Information);
    EXPECT_EQ(threeArgs, QStringList {u"旧式的钩子"_s});
    QTest::qWait(100);
    EXPECT_TRUE(notifications.calls.empty()) << "a hooked alert reached the service";
}

} // namespace

#include "desktop_alert_test.moc"
