# Precompiled headers: Qt, GoogleTest and the standard library, never our own headers (a change
# to one of ours would then rebuild everything). Parsing the Qt headers is most of the cost of a
# file here, and every tree of scripts/test.sh is built from nothing, so each kind of target parses
# them once and its other targets load the result.
#
# One header per kind of target, because the compiler refuses a precompiled header when a macro it
# depends on is defined differently (-Winvalid-pch, an error under -Werror): the libraries on Qt
# Core, the widget libraries, the tests (GoogleTest and widgets) and interchange, whose
# QT_USE_QSTRINGBUILDER changes QString itself. A target that shares one names its owner with
# chengyu_share_precompiled_headers (REUSE_FROM); all targets of a tree share the flags of
# project_options, so the header stays valid for them.
#
# Off, every file includes what it uses by itself; scripts/test.sh builds the same sources either
# way. ccache does not cache files that use a precompiled header unless its sloppiness allows it
# (pch_defines,time_macros), so a developer tree with a warm cache may prefer it off.
option(WITH_PCH "Precompile the Qt, GoogleTest and standard headers" ON)

set(chengyu_pch_std
  <algorithm> <atomic> <chrono> <functional> <memory> <mutex> <optional> <string> <thread>
  <utility> <vector>)
set(chengyu_pch_core ${chengyu_pch_std}
  <QByteArray> <QByteArrayView> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash>
  <QList> <QObject> <QScopeGuard> <QSet> <QString> <QStringList> <QStringView> <QVariant>)
set(chengyu_pch_widgets ${chengyu_pch_core}
  <QApplication> <QCheckBox> <QLabel> <QLineEdit> <QPlainTextEdit> <QPushButton> <QSystemTrayIcon>
  <QTreeView> <QVBoxLayout> <QWidget>)
set(chengyu_pch_tests ${chengyu_pch_widgets}
  <gtest/gtest.h> <QElapsedTimer> <QProcess> <QRegularExpression> <QSettings> <QTemporaryDir>
  <QThread> <QTimer>)

# chengyu_precompile_headers(<target> <list>): <target> owns a precompiled header of <list>.
function(chengyu_precompile_headers target)
  if(WITH_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# chengyu_share_precompiled_headers(<owner> <targets...>): the targets load the owner's header.
function(chengyu_share_precompiled_headers owner)
  if(WITH_PCH)
    foreach(target ${ARGN})
      target_precompile_headers(${target} REUSE_FROM ${owner})
    endforeach()
  endif()
endfunction()
