# Installation and the Debian package. `cmake --install <build>` puts the program, its desktop
# entry, icon and usage page under the prefix; `cpack --config <build>/CPackConfig.cmake` makes
# a .deb whose dependencies come from the program's shared libraries (scripts/package.sh).
include(GNUInstallDirs)

install(TARGETS chengyu-tasks RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# chengyu-tasks becomes one of these two (src/launcher/launcher.c).
install(TARGETS chengyu-tasks-cli chengyu-tasks-window RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/chengyu-tasks)
install(FILES ${PROJECT_SOURCE_DIR}/resources/chengyu-tasks.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/chengyu-tasks.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)
# The window looks for its usage page in share/chengyu-tasks beside the libexec folder.
install(FILES ${PROJECT_SOURCE_DIR}/resources/tutorial.html
        DESTINATION ${CMAKE_INSTALL_DATADIR}/chengyu-tasks)
# The headless service as a systemd user unit, one instance per folder; installed, never enabled.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/chengyu-tasks@.service
        DESTINATION lib/systemd/user)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME chengyu-tasks)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Chengyu Tasks maintainers")
set(CPACK_PACKAGE_CONTACT "Chengyu Tasks maintainers <maintainers@users.noreply.c-seed-1f7c1a3f.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop scheduler of web tasks (澄屿计划任务)")
set(CPACK_PACKAGE_DESCRIPTION
    "A single-window program with a Chinese interface that keeps a list of web tasks and, once\n\
started, sends one plain HTTP GET to each enabled task's address in every minute its cron-like\n\
schedule allows. Tasks live in task.txt in the working directory.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without a CJK font every text of the window shows as boxes. Without Qt's platform plugins
# (which Debian only recommends beside its Qt libraries) the window cannot open at all. Qt SQL's
# SQLite driver is a plugin that libqt6sql6 only recommends: without it no run is recorded.
# OpenSSL's libssl3 is loaded at the first https visit rather than linked, so shlibdeps cannot see
# it, nor the plugins (the qt_plugins_packaged test checks every plugin the programs load).
# qt6-translations-l10n holds Qt's Chinese texts for its own buttons and dialogs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-translations-l10n, libqt6sql6-sqlite, libssl3, fonts-wqy-microhei | fonts-wqy-zenhei | fonts-noto-cjk")
include(CPack)
