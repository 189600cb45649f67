#include "ui/font_database_warm_up.h"

#include <QFontDatabase>
#include <QStringList>

// Every function of QFontDatabase is thread-safe: the fill runs under Qt's font database lock,
// which the UI thread takes too before it reads the database.
FontDatabaseWarmUp::FontDatabaseWarmUp() : m_thread([] { QFontDatabase::families(); }) { }

FontDatabaseWarmUp::~FontDatabaseWarmUp()
{
    m_thread.join();
}
