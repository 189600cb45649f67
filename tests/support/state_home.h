#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Points XDG_STATE_HOME at a fresh folder for the life of the object, where the journals of
// rewrites in place go (tasks/in_place_rewrite.h) instead of the user's own state folder. Every
// user may write it, as /tmp, so a child process that dropped to "nobody" keeps its journals
// there too.
class StateHome {
public:
    StateHome();
    ~StateHome();
    StateHome(const StateHome &) = delete;
    StateHome &operator=(const StateHome &) = delete;

    // The folder XDG_STATE_HOME names.
    QString path() const { return m_dir.path(); }
    // Where the program keeps its journals: "<path>/chengyu-tasks".
    QString journalFolder() const { return m_dir.filePath(QStringLiteral("chengyu-tasks")); }
    // The names in the journal folder, sorted; none when it does not exist.
    QStringList journalFolderEntries() const;

private:
    QTemporaryDir m_dir;
    bool m_hadPrevious = false;
    QByteArray m_previous;
};
