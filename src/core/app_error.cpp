#include "core/app_error.h"

#include <new>
#include <stdexcept>

using namespace Qt::StringLiterals;

AppError::AppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) { }

QString currentErrorMessage()
{
    try {
        throw;
    } catch (const AppError &error) {
        return error.message();
    } catch (const std::bad_alloc &) {
        return u"Out of memory"_s;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return u"Unknown error"_s;
    }
}
