#include "support/temp_work_dir.h"

#include <QFile>

#include <stdexcept>

TempWorkDir::TempWorkDir() : m_previous(QDir::currentPath())
{
    if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path()))
        throw std::runtime_error("cannot make a temporary working directory");
}

TempWorkDir::~TempWorkDir()
{
    QDir::setCurrent(m_previous);
}

void TempWorkDir::writeFile(const QString &name, const QByteArray &bytes) const
{
    QFile file(filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
}

QByteArray TempWorkDir::readFile(const QString &name) const
{
    QFile file(filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read test file");
    return file.readAll();
}

bool TempWorkDir::exists(const QString &name) const
{
    return QFile::exists(filePath(name));
}
