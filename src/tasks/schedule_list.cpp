#include "tasks/schedule_list.h"

#include "core/app_error.h"
#include "tasks/integer_text.h"
#include "tasks/task_line.h"

#include <QList>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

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

QString CollectMinutes(const std::array<bool, 60> &selection)
{
    QString result;
    for (int minute = 0; minute < 60; ++minute) {
        if (!selection[size_t(minute)])
            continue;
        if (!result.isEmpty())
            result.append(u',');
        result.append(QString::number(minute));
    }
    return result;
}
