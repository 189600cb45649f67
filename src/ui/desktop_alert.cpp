#include "ui/desktop_alert.h"

#include "ui/system_tray.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

DesktopAlertIconHook g_hook; // UI thread only

constexpr int kShownMs = 10000;

struct DesktopNotice {
    QString caption;
    QString text;
    AlertIcon icon;
};

// Our notification on the desktop's notification service. UI thread only.
struct DesktopNotifications {
    uint lastId = 0; // the service's id of the notification it last showed for us; 0: none
    bool awaitingAnswer = false;
    std::optional<DesktopNotice> next; // the newest alert that came while an answer was awaited
};

DesktopNotifications g_desktop;

void notifyDesktop(const DesktopNotice &notice)
{
    if (g_desktop.awaitingAnswer) {
        // Sent once the id it replaces is known; an earlier waiting alert would only be replaced.
        g_desktop.next = notice;
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.Notifications"_s,
        u"/org/freedesktop/Notifications"_s, u"org.freedesktop.Notifications"_s, u"Notify"_s);
    // The image hint carries the kind; the application icon stays ours.
    QVariantMap hints;
    hints.insert(
        u"image-path"_s, notice.icon == AlertIcon::Information ? u"dialog-information"_s : u"dialog-warning"_s);
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout.
    call << notice.caption << g_desktop.lastId << u"chengyu-tasks"_s << notice.caption << notice.text << QStringList()
         << hints << kShownMs;
    // Not waited for: a desktop without the service must not hold up the window.
    g_desktop.awaitingAnswer = true;
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher *answer) {
        answer->deleteLater();
        const QDBusPendingReply<uint> reply = *answer;
        if (reply.isValid())
            g_desktop.lastId = reply.value();
        g_desktop.awaitingAnswer = false;
        if (std::optional<DesktopNotice> next = std::exchange(g_desktop.next, std::nullopt))
            notifyDesktop(*next);
    });
}

} // namespace

void showDesktopAlert(QSystemTrayIcon *tray, const QString &caption, const QString &text, AlertIcon icon)
{
    const bool trayShows
        = tray != nullptr && tray->isVisible() && isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
    const AlertChannel channel = trayShows ? AlertChannel::Tray : AlertChannel::Desktop;
    if (g_hook) {
        g_hook(channel, icon, caption, text);
        return;
    }
    if (channel == AlertChannel::Tray) {
        tray->showMessage(caption, text,
            icon == AlertIcon::Information ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning, kShownMs);
    } else {
        notifyDesktop({caption, text, icon});
    }
}

void setDesktopAlertHook(DesktopAlertHook hook)
{
    if (!hook) {
        g_hook = {};
        return;
    }
    g_hook = [hook = std::move(hook)](AlertChannel channel, AlertIcon, const QString &caption, const QString &text) {
        hook(channel, caption, text);
    };
}

void setDesktopAlertHook(DesktopAlertIconHook hook)
{
    g_hook = std::move(hook);
}

void setDesktopAlertHook(std::nullptr_t)
{
    g_hook = {};
}
