# Installation and the Debian packages. `cmake --install <build>` puts the program, its desktop
# entry, icon and usage page under the prefix; `cpack --config <build>/CPackConfig.cmake` makes
# a .deb whose dependencies come from the program's shared libraries (scripts/package.sh).
#
# Two install components: `cli`, the command line and the headless service alone (the launcher,
# chengyu-tasks-cli, the systemd user unit), which needs Qt Core, Network and Sql and no display;
# and `window`, the window and what only it uses. `cmake --install <build> --component cli`
# installs the first alone; `cpack -D CHENGYU_PACKAGE=cli` makes it the package chengyu-tasks-cli
# (scripts/build_cli_image.sh puts it in an image of its own).
include(GNUInstallDirs)

install(TARGETS chengyu-tasks RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
# chengyu-tasks becomes one of these two (src/launcher/launcher.c).
install(TARGETS chengyu-tasks-cli RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/chengyu-tasks COMPONENT cli)
install(TARGETS chengyu-tasks-window RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/chengyu-tasks COMPONENT window)
install(FILES ${PROJECT_SOURCE_DIR}/resources/chengyu-tasks.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
install(FILES ${PROJECT_SOURCE_DIR}/resources/chengyu-tasks.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps COMPONENT window)
# The window looks for its usage page in share/chengyu-tasks beside the libexec folder.
install(FILES ${PROJECT_SOURCE_DIR}/resources/tutorial.html
        DESTINATION ${CMAKE_INSTALL_DATADIR}/chengyu-tasks COMPONENT window)
# The headless service as a systemd user unit, one instance per folder; installed, never enabled.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/chengyu-tasks@.service
        DESTINATION lib/systemd/user COMPONENT cli)
# Example Prometheus alerting rules for the metrics.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/chengyu-tasks-alerts.rules.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/chengyu-tasks/examples COMPONENT cli)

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
# (which Debian only recommends beside its Qt libraries) the window cannot open at all. OpenSSL's
# libssl3 is loaded at the first https visit and Qt's SQLite driver when runs.db is opened,
# rather than linked, so shlibdeps cannot see them (the qt_plugins_packaged test checks every
# plugin the programs load). qt6-translations-l10n holds Qt's Chinese texts for its own buttons
# and dialogs.
set(chengyu_loaded_at_run_time "libssl3, libqt6sql6-sqlite")
# The metrics' counters (prometheus-cpp's core) are linked (shlibdeps finds it too); named so that
# a package built without it in sight still asks for it.
set(chengyu_metrics_libraries "libprometheus-cpp-core1.0")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-translations-l10n, ${chengyu_loaded_at_run_time}, ${chengyu_metrics_libraries}, fonts-wqy-microhei | fonts-wqy-zenhei | fonts-noto-cjk")
# The whole program holds the command line's files too.
set(CPACK_DEBIAN_PACKAGE_PROVIDES chengyu-tasks-cli)
set(CPACK_DEBIAN_PACKAGE_CONFLICTS chengyu-tasks-cli)
set(CPACK_DEBIAN_PACKAGE_REPLACES chengyu-tasks-cli)
# The command line alone (CHENGYU_PACKAGE=cli, see cmake/CPackProjectConfig.cmake): the time-zone
# database for the CronJobs' weekday test and local times, the authorities for https.
set(CPACK_DEBIAN_CLI_PACKAGE_NAME chengyu-tasks-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "${chengyu_loaded_at_run_time}, ${chengyu_metrics_libraries}, tzdata")
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_CLI_PACKAGE_CONFLICTS chengyu-tasks)
set(CPACK_COMPONENT_CLI_DESCRIPTION "command line and headless service of chengyu-tasks (澄屿计划任务), without the window")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackProjectConfig.cmake)
include(CPack)
