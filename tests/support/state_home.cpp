#include "support/state_home.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

#include <sys/stat.h>

StateHome::StateHome() : m_hadPrevious(qEnvironmentVariableIsSet("XDG_STATE_HOME"))
{
    if (!m_dir.isValid() || ::chmod(QFile::encodeName(m_dir.path()).constData(), 01777) != 0)
        throw std::runtime_error("cannot make a temporary state folder");
    m_previous = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.path()));
}

StateHome::~StateHome()
{
    if (m_hadPrevious)
        qputenv("XDG_STATE_HOME", m_previous);
    else
        qunsetenv("XDG_STATE_HOME");
}

QStringList StateHome::journalFolderEntries() const
{
    return QDir(journalFolder())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
