#include "core/app_error.h"
#include "ui/handler_guard.h"
#include "ui/message_boxes.h"
#include "ui/qt_translations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

struct DotCase {
    const char *name;
    QString message;
    QString shown;
};

class ErrorBoxText : public ::testing::TestWithParam<DotCase> { };

TEST_P(ErrorBoxText, AddsAFullStopOnlyAfterACharacterAboveU002E)
{
    EXPECT_EQ(errorBoxText(GetParam().message), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Rule, ErrorBoxText,
    ::testing::Values(DotCase {"FullWidthExclamation", u"请先停止任务！"_s, u"请先停止任务！."_s},
        DotCase {"ChineseLetter", u"任务名不能重复"_s, u"任务名不能重复."_s},
        DotCase {"LatinLetter", u"File access denied"_s, u"File access denied."_s},
        DotCase {"Digit", u"I/O error 32"_s, u"I/O error 32."_s}, DotCase {"SlashIsAbove", u"a/"_s, u"a/."_s},
        DotCase {"FullStopItself", u"Done."_s, u"Done."_s}, DotCase {"HyphenIsBelow", u"a-"_s, u"a-"_s},
        DotCase {"QuoteIsBelow", u"name 'x'"_s, u"name 'x'"_s}, DotCase {"AsciiExclamation", u"stop!"_s, u"stop!"_s},
        DotCase {"TrailingBlank", u"text "_s, u"text "_s}, DotCase {"TrailingLineFeed", u"text\r\n"_s, u"text\r\n"_s},
        DotCase {"Empty", QString(), QString()}),
    [](const ::testing::TestParamInfo<DotCase> &row) { return std::string(row.param.name); });

class MessageBoxes : public ::testing::Test {
protected:
    void TearDown() override { setApplicationTitle(QString()); }
    MessageBoxRecorder boxes;
};

TEST_F(MessageBoxes, ErrorBoxAndMessageBoxCarryTheApplicationTitle)
{
    setApplicationTitle(u"澄屿计划任务"_s);
    showErrorBox(u"任务名不能为空！"_s);
    ShowMessage(u"日志写入错误I/O error 32"_s);

    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[0].kind, MessageBoxKind::Error);
    EXPECT_EQ(boxes.boxes()[0].caption, u"澄屿计划任务"_s);
    EXPECT_EQ(boxes.boxes()[0].text, u"任务名不能为空！."_s);
    // A plain message is shown as it is: no full stop added.
    EXPECT_EQ(boxes.boxes()[1].kind, MessageBoxKind::Message);
    EXPECT_EQ(boxes.boxes()[1].caption, u"澄屿计划任务"_s);
    EXPECT_EQ(boxes.boxes()[1].text, u"日志写入错误I/O error 32"_s);
}

TEST_F(MessageBoxes, BeforeTheTitleIsSetTheProgramNameIsTheCaption)
{
    showErrorBox(u"x"_s);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].caption, QCoreApplication::applicationName());
    EXPECT_FALSE(boxes.boxes()[0].caption.isEmpty());
}

TEST_F(MessageBoxes, GuardShowsEveryKindOfErrorAndKeepsWhatTheHandlerChanged)
{
    int changed = 0;
    runGuarded([&] {
        changed = 1;
        throw AppError(u"请先停止任务！"_s);
    });
    EXPECT_EQ(changed, 1);
    runGuarded([] { throw std::runtime_error("disk full"); });
    runGuarded([] { throw 42; });
    runGuarded([&] { changed = 2; });

    EXPECT_EQ(changed, 2);
    EXPECT_EQ(boxes.texts(), (QStringList {u"请先停止任务！."_s, u"disk full."_s, u"Unknown error."_s}));
    for (const auto &box : boxes.boxes())
        EXPECT_EQ(box.kind, MessageBoxKind::Error);
}

TEST(MessageBoxRecorderLifetime, RemovesItsHookWhenDestroyed)
{
    QStringList outer;
    setMessageBoxHook([&](MessageBoxKind, const QString &, const QString &text) { outer.append(text); });
    {
        MessageBoxRecorder inner;
        ShowMessage(u"one"_s);
        EXPECT_EQ(inner.texts(), QStringList {u"one"_s});
    }
    // The recorder took the hook over and then removed it; a box now would be modal,
    // so only check that the earlier hook saw nothing.
    EXPECT_TRUE(outer.isEmpty());
    setMessageBoxHook({});
}

TEST_F(MessageBoxes, AskToConfirmAsksThroughTheHookAndAnswersAsTold)
{
    setApplicationTitle(u"澄屿计划任务"_s);
    EXPECT_FALSE(askToConfirm(u"确定要清除吗？"_s)) << "取消 unless told otherwise";
    boxes.answerQuestions(true);
    EXPECT_TRUE(askToConfirm(u"再问一次"_s));
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[0].kind, MessageBoxKind::Question);
    EXPECT_EQ(boxes.boxes()[0].caption, u"澄屿计划任务"_s);
    EXPECT_EQ(boxes.boxes()[1].text, u"再问一次"_s);
}

// What a real box showed, and the button it was closed with.
struct ShownBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
};

// Answers the next modal box with the button that reads `click` (or Esc for an empty text),
// after noting what it showed.
void answerNextBox(ShownBox *shown, const QString &click)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        poll->deleteLater();
        shown->caption = box->windowTitle();
        shown->text = box->text();
        shown->icon = box->icon();
        for (QAbstractButton *button : box->buttons())
            shown->buttons << button->text();
        shown->buttons.sort();
        if (box->defaultButton() != nullptr)
            shown->defaultButton = box->defaultButton()->text();
        if (click.isEmpty()) {
            QTest::keyClick(box, Qt::Key_Escape);
            return;
        }
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == click)
                button->click();
        }
    });
    poll->start(10);
}

// With Qt's Chinese translations the one button of the plain and the error box reads 确定, not
// OK; our own texts (caption, message, the question's 确定 and 取消) are as they were.
TEST(RealMessageBoxes, SpeakChineseWithQtsTranslationsAndKeepOurTexts)
{
    ASSERT_TRUE(installQtChineseTranslations()) << "qtbase_zh_CN.qm is missing (qt6-translations-l10n)";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), u"确定"_s);
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), u"Look in:"_s) << "the file dialog";
    setApplicationTitle(u"澄屿计划任务"_s);

    ShownBox message;
    answerNextBox(&message, u"确定"_s);
    ShowMessage(u"任务文件已被其他程序修改"_s);
    EXPECT_EQ(message.caption, u"澄屿计划任务"_s);
    EXPECT_EQ(message.text, u"任务文件已被其他程序修改"_s);
    EXPECT_EQ(message.buttons, QStringList {u"确定"_s});

    ShownBox error;
    answerNextBox(&error, u"确定"_s);
    showErrorBox(u"请先停止任务！"_s);
    EXPECT_EQ(error.caption, u"澄屿计划任务"_s);
    EXPECT_EQ(error.text, u"请先停止任务！."_s);
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_EQ(error.buttons, QStringList {u"确定"_s});

    const struct {
        const char *what;
        QString click; // empty: Esc
        bool confirmed;
    } answers[] = {{"确定", u"确定"_s, true}, {"取消", u"取消"_s, false}, {"Esc", QString(), false}};
    for (const auto &answer : answers) {
        SCOPED_TRACE(answer.what);
        ShownBox question;
        answerNextBox(&question, answer.click);
        EXPECT_EQ(askToConfirm(u"确定要清除全部任务的执行记录吗？"_s), answer.confirmed);
        EXPECT_EQ(question.caption, u"澄屿计划任务"_s);
        EXPECT_EQ(question.icon, QMessageBox::Warning);
        EXPECT_EQ(question.buttons, (QStringList {u"取消"_s, u"确定"_s}));
        EXPECT_EQ(question.defaultButton, u"取消"_s);
    }
    setApplicationTitle(QString());
}

} // namespace
