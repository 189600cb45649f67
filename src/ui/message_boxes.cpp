#include "ui/message_boxes.h"

#include "core/app_error.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

QString g_title; // UI thread only
MessageBoxHook g_hook; // UI thread only
bool g_confirmAnswer = false; // UI thread only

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

bool askToConfirm(const QString &text)
{
    const QString caption = applicationTitle();
    if (g_hook) {
        g_hook(MessageBoxKind::Question, caption, text);
        return g_confirmAnswer;
    }
    QMessageBox box(
        QMessageBox::Warning, caption, text, QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.button(QMessageBox::Ok)->setText(u"确定"_s);
    box.button(QMessageBox::Cancel)->setText(u"取消"_s);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void setMessageBoxHook(MessageBoxHook hook)
{
    g_hook = std::move(hook);
}

void setConfirmAnswer(bool confirm)
{
    g_confirmAnswer = confirm;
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
    setConfirmAnswer(false);
}

QStringList MessageBoxRecorder::texts() const
{
    QStringList texts;
    for (const Box &box : m_boxes)
        texts.append(box.text);
    return texts;
}
