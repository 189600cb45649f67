#include "ui/name_only_icon_provider.h"

#include <QApplication>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStyle>

using namespace Qt::StringLiterals;

NameOnlyIconProvider::NameOnlyIconProvider()
{
    // Made here, on the UI thread: a file dialog's model may ask from its own thread.
    const QStyle *style = QApplication::style();
    m_folder = style->standardIcon(QStyle::SP_DirIcon);
    m_folderLink = style->standardIcon(QStyle::SP_DirLinkIcon);
    m_file = style->standardIcon(QStyle::SP_FileIcon);
    m_fileLink = style->standardIcon(QStyle::SP_FileLinkIcon);
    m_drive = style->standardIcon(QStyle::SP_DriveHDIcon);
    m_computer = style->standardIcon(QStyle::SP_ComputerIcon);
    m_desktop = style->standardIcon(QStyle::SP_DesktopIcon);
    m_trash = style->standardIcon(QStyle::SP_TrashIcon);
    m_network = style->standardIcon(QStyle::SP_DriveNetIcon);
}

QIcon NameOnlyIconProvider::icon(IconType type) const
{
    switch (type) {
    case Computer:
        return m_computer;
    case Desktop:
        return m_desktop;
    case Trashcan:
        return m_trash;
    case Network:
        return m_network;
    case Drive:
        return m_drive;
    case Folder:
        return m_folder;
    case File:
        break;
    }
    return m_file;
}

QIcon NameOnlyIconProvider::icon(const QFileInfo &info) const
{
    if (info.isRoot())
        return m_drive;
    if (info.isDir())
        return info.isSymLink() ? m_folderLink : m_folder;
    return info.isSymLink() ? m_fileLink : m_file;
}

QString NameOnlyIconProvider::type(const QFileInfo &info) const
{
    if (info.isRoot())
        return u"磁盘"_s;
    if (info.isDir())
        return u"文件夹"_s;
    // The type the name's pattern gives ("CSV 文档"), from the name alone: never from the
    // file's bytes. QMimeDatabase may be asked from any thread.
    const QList<QMimeType> byName = QMimeDatabase().mimeTypesForFileName(info.fileName());
    if (!byName.isEmpty() && !byName.first().comment().isEmpty())
        return byName.first().comment();
    const QString suffix = info.suffix();
    return suffix.isEmpty() ? u"文件"_s : u"%1 文件"_s.arg(suffix.toUpper());
}
