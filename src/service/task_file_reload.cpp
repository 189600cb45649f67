#include "service/task_file_reload.h"

#include "core/app_error.h"
#include "service/task_file_reading.h"

using namespace Qt::StringLiterals;

namespace {

// Whether the file's last line has its line end, in the file's own encoding (the byte-order mark
// decides, as when it is decoded); an empty file has no line to end.
bool endsWithLineEnd(const QByteArray &bytes)
{
    const auto isEnd = [](char c) { return c == '\n' || c == '\r'; };
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        if (bytes.size() == 2)
            return true;
        const bool little = bytes.startsWith("\xFF\xFE");
        const qsizetype n = bytes.size();
        return n >= 4 && n % 2 == 0 && bytes[little ? n - 1 : n - 2] == '\0' && isEnd(bytes[little ? n - 2 : n - 1]);
    }
    const QByteArray text = bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;
    return text.isEmpty() || isEnd(text.back());
}

} // namespace

ReloadRead readForReload(const QString &path)
{
    try {
        return {readCommandTaskFile(path), QString()};
    } catch (...) {
        return {std::nullopt, currentErrorMessage()};
    }
}

std::optional<QString> reloadRefusal(const ReloadRead &first, const ReloadRead &second)
{
    if (!second.content)
        return second.error;
    if (!second.content->whole)
        return u"文件中有读不进来的内容（NUL 字符或无法解码的字节）"_s;
    if (!first.content || first.content->bytes != second.content->bytes)
        return u"文件在两次读取之间有变化，可能正在被写入"_s;
    if (!endsWithLineEnd(second.content->bytes))
        return u"最后一行没有换行符，文件可能还没有写完"_s;
    return std::nullopt;
}

QString refusedReloadLine(const QString &reason)
{
    return u"重新读取 task.txt 失败，继续执行原来的任务："_s + reason;
}
