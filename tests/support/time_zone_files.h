#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>
#include <string>

#include <time.h>

// Zone files copied from the system's time-zone database into a temporary folder, so a test
// can point TZ at them, rewrite, replace and re-point them.
class ZoneFolder {
public:
    // The path of a copy of zone `zone` (e.g. "Asia/Tokyo") named `name` in the folder.
    QString copy(const QString &zone, const QString &name) const
    {
        const QString target = path(name);
        QFile::remove(target);
        QFile::copy(QStringLiteral("/usr/share/zoneinfo/") + zone, target);
        return target;
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
};

// Sets TZ (or unsets it, for nothing) for the scope and gives it back at the end, each time
// followed by tzset() only when `load` is true.
class TzScope {
public:
    explicit TzScope(const std::optional<std::string> &tz, bool load = true)
    {
        if (const char *old = std::getenv("TZ"))
            m_previous = old;
        set(tz, load);
    }
    ~TzScope() { set(m_previous, true); }
    TzScope(const TzScope &) = delete;
    TzScope &operator=(const TzScope &) = delete;

    static void set(const std::optional<std::string> &tz, bool load)
    {
        if (tz)
            ::setenv("TZ", tz->c_str(), 1);
        else
            ::unsetenv("TZ");
        if (load)
            ::tzset();
    }

private:
    std::optional<std::string> m_previous;
};
