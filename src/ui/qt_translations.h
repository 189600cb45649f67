#pragma once

// Installs Qt's own Chinese translations (qtbase_zh_CN.qm of Debian's qt6-translations-l10n,
// in QLibraryInfo::path(QLibraryInfo::TranslationsPath)) in the application, whatever the
// system's language: the window is Chinese, so Qt's standard buttons ("OK" becomes 确定), its
// file dialogs and the edit fields' menus speak it too. Texts of our own are never translated.
// Returns false, and changes nothing, when the file is missing. UI thread, once, after the
// application object exists.
bool installQtChineseTranslations();
