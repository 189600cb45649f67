#include "ui/file_dialogs.h"

#include "ui/name_only_icon_provider.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

// One for the process, made at the first dialog on the UI thread and never destroyed: a
// dialog's model may still ask it from its own thread while the dialog goes.
NameOnlyIconProvider *iconProvider()
{
    static auto *provider = new NameOnlyIconProvider;
    return provider;
}

QString runDialog(
    FileDialogKind kind, QWidget *parent, const QString &caption, const QString &startPath, const QString &filter)
{
    const std::unique_ptr<QFileDialog> dialog = makeFileDialog(kind, parent, caption, startPath, filter);
    if (dialog->exec() != QDialog::Accepted)
        return {};
    return dialog->selectedFiles().value(0);
}

} // namespace

std::unique_ptr<QFileDialog> makeFileDialog(
    FileDialogKind kind, QWidget *parent, const QString &caption, const QString &startPath, const QString &filter)
{
    // Made without a folder, the provider and the options set before the first folder is listed:
    // the model fetches icons as the listing arrives.
    auto dialog = std::make_unique<QFileDialog>(parent, caption, QString(), filter);
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontUseCustomDirectoryIcons);
    dialog->setIconProvider(iconProvider());
    const bool save = kind == FileDialogKind::Save;
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (!startPath.isEmpty()) {
        const QFileInfo start(startPath);
        if (start.isDir()) {
            dialog->setDirectory(start.absoluteFilePath());
        } else {
            dialog->setDirectory(start.absolutePath());
            dialog->selectFile(start.fileName());
        }
    }
    return dialog;
}

QString askSaveFileName(QWidget *parent, const QString &caption, const QString &startPath, const QString &filter)
{
    return runDialog(FileDialogKind::Save, parent, caption, startPath, filter);
}

QString askOpenFileName(QWidget *parent, const QString &caption, const QString &startPath, const QString &filter)
{
    return runDialog(FileDialogKind::Open, parent, caption, startPath, filter);
}
