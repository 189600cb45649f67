// NormalizeNumberList: a refused text names itself; an accepted one keeps each element as typed,
// once per case-blind spelling, ordered by value with ties in typed order, and stays as it is
// when normalised again.
#include "core/app_error.h"
#include "tasks/integer_text.h"
#include "tasks/schedule_list.h"

#include <QSet>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    // The elements, cut by Qt: split at every comma, then drop an empty last piece.
    QStringList elements = text.split(u',');
    if (elements.last().isEmpty())
        elements.removeLast();
    bool allIntegers = true;
    for (const QString &element : elements)
        allIntegers = allIntegers && parseIntegerText(element).has_value();

    QString result;
    try {
        result = NormalizeNumberList(text);
    } catch (const AppError &error) {
        check(!allIntegers);
        check(error.message() == text + QStringLiteral("   中,包含非数字"));
        return 0;
    }
    check(allIntegers);

    // Expected: first spelling of each case-blind key, in typed order, then a stable sort.
    QStringList expected;
    QSet<QString> seen;
    for (const QString &element : elements) {
        if (seen.contains(element.toLower()))
            continue;
        seen.insert(element.toLower());
        expected.append(element);
    }
    std::stable_sort(expected.begin(), expected.end(),
        [](const QString &a, const QString &b) { return *parseIntegerText(a) < *parseIntegerText(b); });
    check(result == expected.join(u','));
    check(NormalizeNumberList(result) == result);
    return 0;
}
