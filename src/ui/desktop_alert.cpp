#include "ui/desktop_alert.h"

#include "ui/system_tray.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

DesktopAlertHook g_hook; // UI thread only

constexpr int kShownMs = 10000;

void notifyDesktop(const QString &caption, const QString &text)
{
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.Notifications"_s,
        u"/org/freedesktop/Notifications"_s, u"org.freedesktop.Notifications"_s, u"Notify"_s);
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout.
    call << caption << 0u << u"chengyu-tasks"_s << caption << text << QStringList() << QVariantMap() << kShownMs;
    // Not waited for: a desktop without the service must not hold up the window.
    QDBusConnection::sessionBus().send(call);
}

} // namespace

void showDesktopAlert(QSystemTrayIcon *tray, const QString &caption, const QString &text)
{
    const bool trayShows
        = tray != nullptr && tray->isVisible() && isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
    const AlertChannel channel = trayShows ? AlertChannel::Tray : AlertChannel::Desktop;
    if (g_hook) {
        g_hook(channel, caption, text);
        return;
    }
    if (channel == AlertChannel::Tray)
        tray->showMessage(caption, text, QSystemTrayIcon::Warning, kShownMs);
    else
        notifyDesktop(caption, text);
}

void setDesktopAlertHook(DesktopAlertHook hook)
{
    g_hook = std::move(hook);
}
