#include "tasks/schedule_list.h"

#include "core/app_error.h"
#include "tasks/integer_text.h"

#include <QList>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

QStringList cutPieces(QStringView text, char16_t separator)
{
    QStringList pieces;
    PieceCutter cutter(text, separator);
    QStringView piece;
    while (cutter.next(piece))
        pieces.append(piece.toString());
    return pieces;
}

QStringList splitScheduleList(QStringView text)
{
    return cutPieces(text, u',');
}

QString NormalizeNumberList(const QString &text)
{
    if (text.isEmpty())
        return QString();

    struct Element {
        QStringView text;
        qint32 value;
    };
    QList<Element> elements;
    PieceCutter cutter(text, u',');
    QStringView piece;
    while (cutter.next(piece)) {
        const std::optional<qint32> value = parseIntegerText(piece);
        if (!value)
            throw AppError(text + u"   中,包含非数字"_s);
        elements.append({piece, *value});
    }

    // An element that passed the test is ASCII, so lower-casing makes the case-blind key.
    QList<Element> kept;
    QSet<QString> seen;
    for (const Element &element : elements) {
        const QString key = element.text.toString().toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(element);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Element &a, const Element &b) { return a.value < b.value; });

    QString result;
    result.reserve(text.size());
    for (const Element &element : kept) {
        // Every kept element holds a digit, so an empty result means "first element".
        if (!result.isEmpty())
            result.append(u',');
        result.append(element.text);
    }
    return result;
}
