#pragma once

#include <QString>

#include <exception>
#include <string>

// The one error type of the program: a failure that carries one message text,
// shown to the operator as it stands (error box or log line).
class AppError : public std::exception {
public:
    explicit AppError(QString message);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// The message of whatever error is in flight: AppError's text, a standard
// exception's what() (decoded as UTF-8), or a generic text for anything else.
QString currentErrorMessage();
