#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The application title: the caption of every message and error box. Until it is set,
// the program's name stands in for it.
void setApplicationTitle(const QString &title);
QString applicationTitle();

// The error box's text for an error message: a "." is added when the message's last
// character is above U+002E, so "请先停止任务！" gets one and "I/O error 32." or "x/" do not.
QString errorBoxText(const QString &message);

// Modal error box on the UI thread: application title as caption, critical icon, one OK
// button, errorBoxText(message) as plain text; owned by the active window.
void showErrorBox(const QString &message);

// Inside a catch block: shows the message of the error in flight in the error box.
void showCurrentError();

// Modal plain message box on the UI thread: application title as caption, one OK button.
// Returns when the operator has dismissed it.
void ShowMessage(const QString &text);

// Modal question before something that cannot be undone: application title as caption, a
// warning icon, the buttons 确定 and 取消 (取消 the default, and what Esc and closing the box
// mean). True when the operator chose 确定.
bool askToConfirm(const QString &text);

// Test seam, so that widget tests never hang on a modal box.
//
// While a hook is set, showErrorBox, ShowMessage and askToConfirm call it with the box's
// kind, caption and final text (for an error box: with the "." rule applied) instead of
// opening a box, and return at once; askToConfirm then answers as setConfirmAnswer() says
// (取消 unless told otherwise). An empty function removes the hook. UI thread only.
//
//     MessageBoxRecorder boxes;               // sets a hook for its lifetime
//     form.Button3Click();                    // ... or a click that runs a handler
//     EXPECT_EQ(boxes.texts(), QStringList{u"请先停止任务！."_s});
enum class MessageBoxKind { Error, Message, Question };
using MessageBoxHook = std::function<void(MessageBoxKind kind, const QString &caption, const QString &text)>;
void setMessageBoxHook(MessageBoxHook hook);
void setConfirmAnswer(bool confirm);

// Records every box shown while it lives (sets the hook, removes it when destroyed).
class MessageBoxRecorder {
public:
    struct Box {
        MessageBoxKind kind;
        QString caption;
        QString text;
    };

    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder &) = delete;
    MessageBoxRecorder &operator=(const MessageBoxRecorder &) = delete;

    const std::vector<Box> &boxes() const { return m_boxes; }
    // The texts of all boxes, in the order shown.
    QStringList texts() const;
    void clear() { m_boxes.clear(); }
    // How the questions shown from now on are answered: 确定 (true) or 取消.
    void answerQuestions(bool confirm) { setConfirmAnswer(confirm); }

private:
    std::vector<Box> m_boxes;
};
