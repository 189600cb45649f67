#!/usr/bin/env bash
# Installs the Debian packages this project needs to build, run and test. Quick when
# everything is already there; needs root (or sudo) otherwise.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config qt6-base-dev qt6-qpa-plugins lld libfontconfig-dev libxxhash-dev
  # run records (SQLite through Qt SQL), TLS
  libqt6sql6-sqlite libssl-dev
  # the metrics' counters (prometheus-cpp's core)
  prometheus-cpp-dev
  # Qt's own Chinese translations: its standard buttons and file dialogs in the window's language
  qt6-translations-l10n
  # tests, the format check and benchmarks
  libgtest-dev clang-format libbenchmark-dev libcurl4-openssl-dev nginx-light strace
  # locale sources that localedef compiles for the code-page tests (ja_JP.SJIS, zh_CN.GBK, ...)
  locales
  # outside oracles for schedules: systemd's calendar, croniter (the exports and the crontab import);
  # PyYAML reads the exported CronJobs
  systemd python3-croniter python3-yaml sqlite3
  # promtool and a real Prometheus server that scrapes the headless service
  prometheus
  # fuzzing
  clang libclang-rt-14-dev
  # fonts for the Chinese texts
  fonts-wqy-microhei
  # a real window without a display: virtual X server, window manager, tray host, screenshots
  xvfb xauth xdotool x11-utils trayer openbox imagemagick
  # the session bus a desktop has, for the window's start-up benchmark
  dbus-daemon
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
