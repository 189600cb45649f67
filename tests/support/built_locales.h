#pragma once

#include <QString>
#include <QTemporaryDir>

// Locales that the system may not have made (Debian makes only those chosen at install), each
// compiled with localedef from the sources of Debian's "locales" package into a folder of its
// own. Point LOCPATH at path() (in this process or a child's environment) to use them by name.
class BuiltLocales {
public:
    BuiltLocales() = default;
    BuiltLocales(const BuiltLocales &) = delete;
    BuiltLocales &operator=(const BuiltLocales &) = delete;

    // Compiles the locale name (as "ja_JP.SJIS") from the source (as "ja_JP") in the character
    // map (as "SHIFT_JIS"); charmaps that are not ASCII-compatible are compiled all the same.
    // False when it cannot be made (no localedef, no source): the caller skips.
    bool build(const QString &name, const QString &source, const QString &charmap);

    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Sets LOCPATH to folder for as long as it lives, so that newlocale() finds what is there.
class LocalePathOverride {
public:
    explicit LocalePathOverride(const QString &folder);
    ~LocalePathOverride();
    LocalePathOverride(const LocalePathOverride &) = delete;
    LocalePathOverride &operator=(const LocalePathOverride &) = delete;

private:
    bool m_hadPrevious;
    QByteArray m_previous;
};
