#include "support/built_locales.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

bool BuiltLocales::build(const QString &name, const QString &source, const QString &charmap)
{
    if (!m_dir.isValid())
        return false;
    const QString folder = m_dir.filePath(name);
    QProcess localedef;
    localedef.setProcessChannelMode(QProcess::MergedChannels);
    // -c: a charmap that is not ASCII-compatible (Shift_JIS) gives a warning and exit status 1,
    // and the locale all the same.
    localedef.start(QStringLiteral("localedef"),
        {QStringLiteral("-c"), QStringLiteral("-i"), source, QStringLiteral("-f"), charmap, folder});
    if (!localedef.waitForFinished(120000))
        return false;
    return localedef.exitStatus() == QProcess::NormalExit && localedef.exitCode() <= 1
        && QFileInfo::exists(folder + QStringLiteral("/LC_CTYPE"))
        && QFileInfo::exists(folder + QStringLiteral("/LC_TIME"));
}

LocalePathOverride::LocalePathOverride(const QString &folder)
    : m_hadPrevious(qEnvironmentVariableIsSet("LOCPATH")), m_previous(qgetenv("LOCPATH"))
{
    qputenv("LOCPATH", QFile::encodeName(folder));
}

LocalePathOverride::~LocalePathOverride()
{
    if (m_hadPrevious)
        qputenv("LOCPATH", m_previous);
    else
        qunsetenv("LOCPATH");
}
