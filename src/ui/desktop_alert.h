#pragma once

#include <QString>

#include <functional>

class QSystemTrayIcon;

// Where an alert was shown: the tray icon's message balloon, or the desktop's notification
// service (org.freedesktop.Notifications) when there is no tray that shows messages.
enum class AlertChannel { Tray, Desktop };

// Shows an alert without waiting for it: through the tray icon when it is shown in a
// notification area that shows messages, otherwise through the desktop's notification service
// on the session bus. Neither path can fail in a way the operator has to hear of: without a
// session bus the alert is lost. UI thread only.
void showDesktopAlert(QSystemTrayIcon *tray, const QString &caption, const QString &text);

// Test seam: while a hook is set, showDesktopAlert calls it with the channel it would take
// instead of showing anything. An empty function removes the hook. UI thread only.
using DesktopAlertHook = std::function<void(AlertChannel channel, const QString &caption, const QString &text)>;
void setDesktopAlertHook(DesktopAlertHook hook);
