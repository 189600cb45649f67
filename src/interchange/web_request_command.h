#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The address of a command that makes one plain GET request: curl or wget (by name or path) with
// options that only change what is shown, where the answer goes (thrown away) or how long to
// wait, and one http or https address; or this program's own `chengyu-tasks --visit ADDRESS`.
// Nothing, with the reason in words, for any other command, and for an option that changes the
// request (a body, a header, a user, another method, another client setting) or makes several.
std::optional<QString> webRequestAddress(const QStringList &words, QString &reason);
