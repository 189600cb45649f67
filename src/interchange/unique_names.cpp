#include "interchange/unique_names.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

QString UniqueNames::claim(const QString &wanted)
{
    QString name = wanted;
    for (int n = 2; m_taken.contains(name); ++n)
        name = wanted + u'-' + QString::number(n);
    m_taken.insert(name);
    return name;
}

QString shortHash(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
}
