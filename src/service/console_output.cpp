#include "service/console_output.h"

using namespace Qt::StringLiterals;

QByteArray consoleLineBytes(const QString &text)
{
    QString line = text;
    line.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    line.append(u'\n');
    return line.toUtf8();
}

void writeConsoleLine(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = consoleLineBytes(text);
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}
