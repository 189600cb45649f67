#include "fake_commands.h"

#include "oracle_support.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

void writeScript(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

FakeCommands::FakeCommands()
{
    writeScript(m_dir.filePath(u"date"_s),
        "#!/bin/sh\n[ \"$*\" = \"+%u\" ] || { echo \"date called with: $*\" >&2; exit 2; }\necho \"$FAKE_WEEKDAY\"\n");
    writeScript(m_dir.filePath(u"chengyu-tasks"_s), "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$VISIT_RECORD\"\n");
}

std::optional<QStringList> FakeCommands::run(const QStringList &command, int weekday) const
{
    const QString record = m_dir.filePath(u"record"_s);
    QFile::remove(record);
    const std::optional<ToolResult> result = runTool(command.first(), command.mid(1),
        {u"PATH="_s + m_dir.path() + u":/usr/bin:/bin"_s, u"FAKE_WEEKDAY="_s + QString::number(weekday),
            u"VISIT_RECORD="_s + record});
    if (!result || result->exitCode != 0 || !result->err.isEmpty()) {
        ADD_FAILURE() << "command failed: " << command.join(u' ').toStdString() << "\n"
                      << (result ? result->err.toStdString() : std::string("not started"));
        return std::nullopt;
    }
    QFile file(record);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringList arguments = QString::fromUtf8(file.readAll()).split(QChar(0));
    arguments.removeLast(); // after the last NUL
    return arguments;
}
