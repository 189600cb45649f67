#include "gui/maker_info.h"

#include "settings/app_settings.h"
#include "settings/program_names.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace {

const QString kTutorialFile = u"tutorial.html"_s;

} // namespace

QString contactLine()
{
    return u"联系与反馈：见使用教程第六节"_s;
}

QString shippedTutorialPath()
{
    // The window's program is installed in libexec/chengyu-tasks/.
    const QString programDir = QCoreApplication::applicationDirPath();
    const QString installed = programDir + u"/../../share/"_s + kProgramName + u'/' + kTutorialFile;
    if (QFileInfo::exists(installed))
        return QFileInfo(installed).canonicalFilePath();
    return programDir + u'/' + kTutorialFile;
}

QUrl tutorialPageUrl()
{
    const QSettings file(settingsFilePath(), QSettings::IniFormat);
    const QString configured = file.value(u"tutorialUrl"_s).toString().trimmed();
    if (!configured.isEmpty())
        return QUrl::fromUserInput(configured, QString(), QUrl::AssumeLocalFile);
    return QUrl::fromLocalFile(shippedTutorialPath());
}
