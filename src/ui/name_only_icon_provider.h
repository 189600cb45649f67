#pragma once

#include <QAbstractFileIconProvider>
#include <QIcon>

// Icons and type names for the file dialogs from a file's name and kind (folder, file, link)
// alone. Qt's own provider guesses a file's type from its first bytes (and a desktop theme's
// from its thumbnail), so it opens every file a dialog lists; closing that descriptor drops
// every POSIX lock the process holds on the file, and SQLite keeps its locks on runs.db,
// runs.db-wal and runs.db-shm so. This one never opens a file: it looks at the name and at
// what stat() says. Build it on the UI thread; icon() and type() may then run on any thread.
class NameOnlyIconProvider final : public QAbstractFileIconProvider {
public:
    NameOnlyIconProvider();

    QIcon icon(IconType type) const override;
    QIcon icon(const QFileInfo &info) const override;
    QString type(const QFileInfo &info) const override;

private:
    QIcon m_folder;
    QIcon m_folderLink;
    QIcon m_file;
    QIcon m_fileLink;
    QIcon m_drive;
    QIcon m_computer;
    QIcon m_desktop;
    QIcon m_trash;
    QIcon m_network;
};
