#pragma once

#include <QString>

#include <memory>

class QFileDialog;
class QWidget;

// Every file dialog of the window is made here. The dialogs are Qt's own, never the desktop's
// (a desktop dialog guesses each file's type from its bytes in this process), and name icons
// and types from the file names alone (ui/name_only_icon_provider.h), so no dialog opens a file
// it lists: runs.db and SQLite's files beside it lose their locks when any descriptor of them in
// this process is closed, and they lie in the folder of task.txt, where dialogs start.

enum class FileDialogKind { Save, Open };

// The dialog, not yet shown: starts in startPath's folder with its file name filled in (Save)
// or selected (Open); filter as QFileDialog's ("CSV 文件 (*.csv);;所有文件 (*)"). Save asks
// before replacing a file.
std::unique_ptr<QFileDialog> makeFileDialog(
    FileDialogKind kind, QWidget *parent, const QString &caption, const QString &startPath, const QString &filter);

// Runs the dialog modally: the chosen file, or "" when cancelled.
QString askSaveFileName(QWidget *parent, const QString &caption, const QString &startPath, const QString &filter);
QString askOpenFileName(QWidget *parent, const QString &caption, const QString &startPath, const QString &filter);
