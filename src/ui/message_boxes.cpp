#include "ui/message_boxes.h"

#include "core/app_error.h"

#include <QApplication>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace {

QString g_title; // UI thread only
MessageBoxHook g_hook; // UI thread only

void showBox(MessageBoxKind kind, const QString &text)
{
    const QString caption = applicationTitle();
    if (g_hook) {
        g_hook(kind, caption, text);
        return;
    }
    QMessageBox box(kind == MessageBoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon, caption, text,
        QMessageBox::Ok, QApplication::activeWindow());
    // Messages carry file paths and server texts: never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void setApplicationTitle(const QString &title)
{
    g_title = title;
}

QString applicationTitle()
{
    return g_title.isEmpty() ? QCoreApplication::applicationName() : g_title;
}

QString errorBoxText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void showErrorBox(const QString &message)
{
    showBox(MessageBoxKind::Error, errorBoxText(message));
}

void showCurrentError()
{
    showErrorBox(currentErrorMessage());
}

void ShowMessage(const QString &text)
{
    showBox(MessageBoxKind::Message, text);
}

void setMessageBoxHook(MessageBoxHook hook)
{
    g_hook = std::move(hook);
}

MessageBoxRecorder::MessageBoxRecorder()
{
    setMessageBoxHook([this](MessageBoxKind kind, const QString &caption, const QString &text) {
        m_boxes.push_back({kind, caption, text});
    });
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    setMessageBoxHook({});
}

QStringList MessageBoxRecorder::texts() const
{
    QStringList texts;
    for (const Box &box : m_boxes)
        texts.append(box.text);
    return texts;
}
