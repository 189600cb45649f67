#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>

struct EditorValues;

// The positions of a task line's fields, cut at "|", in file order. A line edited by hand may
// have fewer fields; the later ones are then missing.
namespace TaskField {

inline constexpr int kName = 0;
inline constexpr int kMinutes = 1; // minute list
inline constexpr int kHours = 2; // hour list
inline constexpr int kWeekdays = 3; // weekday list, 1 Monday to 7 Sunday
inline constexpr int kDays = 4; // day-of-month list
inline constexpr int kLastRun = 5; // last-run text, written empty
inline constexpr int kEnabled = 6; // kEnabledText or kDisabledText
inline constexpr int kAddress = 7;
// The fields of a line the editor writes.
inline constexpr int kCount = 8;

} // namespace TaskField

// The enabled field of an enabled and of a disabled task.
inline constexpr QStringView kEnabledText = u"是";
inline constexpr QStringView kDisabledText = u"否";

// The minutes of an hour, 0 to 59: the items the editor offers for the minute list.
inline constexpr int kMinutesPerHour = 60;

// The fields of one task line as SplitTaskLine cuts them, at the TaskField positions.
using TaskRecord = QStringList;

// The fields of a task line, cut at "|" by the rule of PieceCutter.
QStringList SplitTaskLine(QStringView line);

// Removes the code units U+0000 to U+0020 at both ends; other white space stays.
QString trimControlChars(QStringView text);

// The index of the first line whose name key (the text before its first "|"; a line without
// "|" has the empty name key) equals name exactly, letter case significant.
std::optional<qsizetype> FindTaskLine(const QStringList &taskLines, QStringView name);

// The selected minutes in ascending order joined by ",", or the empty text: the minute list
// of a task line.
QString CollectMinutes(const std::array<bool, kMinutesPerHour> &selection);

// The task line for the editor's values: trimmed name, minute list, trimmed hour, weekday and
// day lists, empty last-run text, kEnabledText or kDisabledText, address as typed. Call after
// ValidateTask.
QString ComposeTaskLine(const EditorValues &values);
