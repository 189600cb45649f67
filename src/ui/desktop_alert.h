#pragma once

#include <QString>

#include <cstddef>
#include <functional>

class QSystemTrayIcon;

// Where an alert was shown: the tray icon's message balloon, or the desktop's notification
// service (org.freedesktop.Notifications) when there is no tray that shows messages.
enum class AlertChannel { Tray, Desktop };

// The alert's icon: information (a task has recovered) or warning (anything else).
enum class AlertIcon { Information, Warning };

// Shows an alert without waiting for it, in the place of the previous one of ours, so the
// operator sees one: through the tray icon when it is shown in a notification area that shows
// messages (a balloon replaces the last), otherwise through the desktop's notification service
// on the session bus, asked to replace the notification it last showed for us (Notify's
// replaces_id, from the answer to our previous Notify; an alert that comes while that answer is
// awaited waits for it, and only the newest such alert is sent). Neither path can fail in a way
// the operator has to hear of: without a session bus the alert is lost. UI thread only.
void showDesktopAlert(
    QSystemTrayIcon *tray, const QString &caption, const QString &text, AlertIcon icon = AlertIcon::Warning);

// Test seam: while a hook is set, showDesktopAlert calls it with the channel it would take
// instead of showing anything. An empty function (or {}) removes the hook. UI thread only.
using DesktopAlertHook = std::function<void(AlertChannel channel, const QString &caption, const QString &text)>;
using DesktopAlertIconHook
    = std::function<void(AlertChannel channel, AlertIcon icon, const QString &caption, const QString &text)>;
void setDesktopAlertHook(DesktopAlertHook hook);
void setDesktopAlertHook(DesktopAlertIconHook hook);
void setDesktopAlertHook(std::nullptr_t);
