#include "service/console_output.h"

using namespace Qt::StringLiterals;

void writeConsoleLine(std::FILE *stream, const QString &text)
{
    QString line = text;
    line.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    line.append(u'\n');
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}
