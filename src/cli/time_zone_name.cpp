#include "cli/time_zone_name.h"

#include "core/file_name_codec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// How to name a zone, at the end of every refusal.
const QString kHowToName = u"请用 --time-zone 给出 IANA 时区名，例如 --time-zone Asia/Shanghai（名称见 %1）"_s;

bool hasZoneNameForm(const QString &name)
{
    if (name.isEmpty() || name.size() > 255 || name.startsWith(u'/') || name.endsWith(u'/'))
        return false;
    for (const QStringView part : QStringView(name).split(u'/')) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return false;
        const bool plain = std::all_of(part.begin(), part.end(), [](QChar c) {
            const char16_t u = c.unicode();
            return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.'
                || u == u'_' || u == u'-' || u == u'+';
        });
        if (!plain)
            return false;
    }
    return true;
}

// The names of tzdata.zi: every zone ("Z name ...") and link ("L target name"); nothing when
// the file cannot be read.
std::optional<QSet<QString>> listedNames(const QString &zoneDir)
{
    QFile file(zoneDir + u"/tzdata.zi"_s);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSet<QString> names;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words[0] == "Z")
            names.insert(QString::fromLatin1(words[1]));
        else if (words.size() >= 3 && words[0] == "L")
            names.insert(QString::fromLatin1(words[2]));
    }
    return names;
}

bool isTzifFile(const QString &path)
{
    QFile file(path);
    return QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly) && file.read(4) == "TZif";
}

// The name of a path into the zone folder ("/usr/share/zoneinfo/Europe/Berlin", also through its
// "posix/" copy), or the empty text.
QString nameInZoneFolder(const QString &path, const QString &zoneDir)
{
    for (const QString &folder :
        {zoneDir + u"/posix/"_s, zoneDir + u'/', u"/usr/share/zoneinfo/posix/"_s, u"/usr/share/zoneinfo/"_s}) {
        if (path.startsWith(folder))
            return path.mid(folder.size());
    }
    return QString();
}

MachineZone refusal(const QString &why, const QString &zoneDir)
{
    return {QString(), u"无法导出 Kubernetes CronJob："_s + why + u"。"_s + kHowToName.arg(zoneDir)};
}

} // namespace

QString zoneFolder()
{
    const QString dir = qEnvironmentVariable("TZDIR");
    return dir.isEmpty() ? u"/usr/share/zoneinfo"_s : dir;
}

bool isIanaZoneName(const QString &name, const QString &zoneDir)
{
    if (!hasZoneNameForm(name))
        return false;
    // Read once per folder: an export asks once, the tests ask often.
    static QMutex mutex;
    static QHash<QString, std::optional<QSet<QString>>> known;
    const QMutexLocker lock(&mutex);
    auto found = known.find(zoneDir);
    if (found == known.end())
        found = known.insert(zoneDir, listedNames(zoneDir));
    if (found->has_value())
        return (*found)->contains(name);
    return isTzifFile(zoneDir + u'/' + name);
}

MachineZone machineZoneName(const std::optional<QByteArray> &tz, const QString &localtimePath,
    const QString &timezonePath, const QString &zoneDir)
{
    if (tz) {
        // As the C library reads TZ: a leading ":" names a file, empty means UTC.
        const QString value = decodeFileName(*tz);
        QString name = value.startsWith(u':') ? value.mid(1) : value;
        if (name.isEmpty())
            return {u"UTC"_s, QString()};
        if (name.startsWith(u'/'))
            name = nameInZoneFolder(name, zoneDir);
        if (isIanaZoneName(name, zoneDir))
            return {name, QString()};
        return refusal(u"环境变量 TZ 的值“"_s + value + u"”不是 IANA 时区名"_s, zoneDir);
    }
    const QFileInfo localtime(localtimePath);
    if (localtime.isSymLink()) {
        const QString name = nameInZoneFolder(localtime.symLinkTarget(), zoneDir);
        if (isIanaZoneName(name, zoneDir))
            return {name, QString()};
        return refusal(
            localtimePath + u" 指向的“"_s + localtime.symLinkTarget() + u"”不是时区数据库中的时区"_s, zoneDir);
    }
    // A copy of the zone's file rather than a link: Debian also keeps the name beside it.
    QFile named(timezonePath);
    if (named.open(QIODevice::ReadOnly)) {
        const QString name = QString::fromUtf8(named.readAll()).trimmed();
        if (isIanaZoneName(name, zoneDir))
            return {name, QString()};
    }
    return refusal(u"TZ 没有设置，"_s + localtimePath + u" 也不是指向时区数据库的链接"_s, zoneDir);
}

MachineZone machineZoneName()
{
    const std::optional<QByteArray> tz
        = qEnvironmentVariableIsSet("TZ") ? std::optional<QByteArray>(qgetenv("TZ")) : std::nullopt;
    return machineZoneName(tz, u"/etc/localtime"_s, u"/etc/timezone"_s, zoneFolder());
}
