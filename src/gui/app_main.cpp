#include "gui/app_main.h"

#include "gui/tform3.h"
#include "settings/program_names.h"
#include "ui/app_icon.h"
#include "ui/light_style.h"
#include "ui/message_boxes.h"
#include "ui/qt_translations.h"

#include <QApplication>
#include <QScreen>

using namespace Qt::StringLiterals;

int runMainSequence(QApplication &app)
{
    QCoreApplication::setApplicationName(kProgramName);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(CHENGYU_VERSION));
    QGuiApplication::setDesktopFileName(kProgramName);
    QApplication::setWindowIcon(applicationIcon());
    // Only closing the main window ends the process: a message box closed while the window
    // sits hidden in the tray must not.
    QApplication::setQuitOnLastWindowClosed(false);

    TrySetStyle(u"Light"_s);
    setApplicationTitle(kApplicationTitle);
    // Qt's buttons and dialogs in the window's language; without the file they stay English.
    installQtChineseTranslations();

    TForm3 form;
    QObject::connect(&form, &TForm3::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    const QRect workArea = form.screen()->availableGeometry();
    form.move(workArea.center() - form.rect().center());
    form.show();
    app.exec();

    // Ended another way (the session ends): the window still gets its FormClose before it goes.
    form.close();
    return 0;
}
