#include "interchange/unique_names.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

void UniqueNames::reserve(const QString &name)
{
    m_taken.insert(keyOf(name));
}

QString UniqueNames::claim(const QString &wanted)
{
    QString name = wanted;
    for (int n = 2; m_taken.contains(keyOf(name)); ++n)
        name = wanted + u'-' + QString::number(n);
    m_taken.insert(keyOf(name));
    return name;
}

QString shortHash(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}
