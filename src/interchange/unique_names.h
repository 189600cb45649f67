#pragma once

#include <QSet>
#include <QString>

#include <functional>
#include <utility>

// Hands out names that are unique within one export, in the order asked: the first task that
// wants a name gets it, later ones get "-2", "-3", ... after it, the first of those still free.
// File order decides, so an export of the same file always names its tasks the same way.
class UniqueNames {
public:
    // Names compare through `key` when given (stampKey: letter case ignored), else as they are.
    explicit UniqueNames(std::function<QString(const QString &)> key = {}) : m_key(std::move(key)) { }

    // A name already taken, which no claim gets.
    void reserve(const QString &name);
    QString claim(const QString &wanted);

private:
    QString keyOf(const QString &name) const { return m_key ? m_key(name) : name; }

    std::function<QString(const QString &)> m_key;
    QSet<QString> m_taken;
};

// The first eight hexadecimal digits of the SHA-256 of the text's UTF-8: a short, stable tag
// that keeps apart names which a target's character rules would otherwise make equal.
QString shortHash(const QString &text);
