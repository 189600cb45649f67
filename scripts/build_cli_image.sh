#!/usr/bin/env bash
# scripts/build_cli_image.sh [tag]: the image of the command line alone (packaging/Dockerfile),
# built with podman and tried, as root. For developers: not part of the test command (it
# downloads a Debian 12 system and takes minutes). No image registry is needed:
#   1. scripts/package.sh --cli builds the command line (Release) and its package chengyu-tasks-cli;
#   2. debootstrap makes a minimal Debian 12 root (minbase) in build-image-base (kept for the next
#      run) from the Debian mirror apt uses here (DEBIAN_MIRROR overrides it), which is made slim
#      as Debian's own slim images are (no documentation, manual pages or translations, now or
#      for the packages installed later) and imported as localhost/chengyu-debian-12-slim;
#   3. podman build --isolation chroot (no daemon) of packaging/Dockerfile over that base, tagged
#      chengyu-tasks:<version> unless a tag is given; its RUN reaches the mirror through the host's
#      network;
#   4. in the image, as its user 65534: no Qt Gui, Widgets, platform plugins or fonts;
#      `chengyu-tasks --visit` against a loopback server run here (exit 0 on a 200, 1 on a 404);
#      `chengyu-tasks --headless` on a folder with one task due every minute until the server has
#      its visit, then `podman stop` (SIGTERM): exit 0, and its log lines;
#   5. prints the image's size; exits 1 when a check fails or the image is over 200 MB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/image_common.sh
source "$root/scripts/image_common.sh"
version=$(sed -n 's/^project(chengyu-tasks VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
tag=${1:-chengyu-tasks:$version}
base_dir=$root/build-image-base
base_image=localhost/chengyu-debian-12-slim:latest
limit_mb=200
# What this script needs beyond the build, installed when missing (not by scripts/setup.sh: the
# tests need none of it).
command -v podman >/dev/null || apt-get install -y podman >/dev/null

work=$(mktemp -d)
container=chengyu-headless-$$
loopback_pid=
cleanup() {
  [[ -n $loopback_pid ]] && kill "$loopback_pid" 2>/dev/null || true
  podman rm -f "$container" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

deb=$("$root/scripts/package.sh" --cli | tail -n 1)
echo "package: $deb"

make_debian_root "$base_dir" "$work/debootstrap.log"
# What Debian's slim images leave out, for this root and every package installed into it later.
cat >"$base_dir/etc/dpkg/dpkg.cfg.d/01-slim" <<'SLIM'
path-exclude /usr/share/doc/*
path-include /usr/share/doc/*/copyright
path-exclude /usr/share/man/*
path-exclude /usr/share/groff/*
path-exclude /usr/share/info/*
path-exclude /usr/share/lintian/*
path-exclude /usr/share/linda/*
path-exclude /usr/share/locale/*
SLIM
find "$base_dir/usr/share/doc" -mindepth 1 ! -name copyright ! -type d -delete 2>/dev/null || true
find "$base_dir/usr/share/doc" -mindepth 1 -type d -empty -delete 2>/dev/null || true
rm -rf "$base_dir"/usr/share/{man,groff,info,lintian,linda,locale}/* "$base_dir"/var/lib/apt/lists/* \
  "$base_dir"/var/cache/apt/*.bin "$base_dir"/var/cache/apt/archives/*.deb
tar -C "$base_dir" -c . | podman import - "$base_image" >/dev/null
echo "base: $base_image (Debian $(cat "$base_dir/etc/debian_version"), $(podman image inspect --format '{{.Size}}' "$base_image" | awk '{ printf "%.1f MB", $1 / 1e6 }'))"

podman build --isolation chroot --network host --build-arg BASE="$base_image" -f "$root/packaging/Dockerfile" \
  -t "$tag" "$(dirname "$deb")" >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log" >&2; exit 2; }
echo "image: $tag"

status=0
check() { # description, then the command; prints the outcome
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; status=1; fi
}

# How containers run here. Some hosts refuse podman's default resource limits (a container's own
# higher RLIMIT_NOFILE and RLIMIT_NPROC), and crun refuses a host whose cgroups mix v1 and v2:
# lower limits, then runc, are tried in turn, and the first way that runs the image is used.
limits=(--ulimit nofile=1024:1024 --ulimit nproc=4096:4096)
podman_run=()
for way in default limits runc; do
  case $way in
    default) candidate=(podman run) ;;
    limits) candidate=(podman run "${limits[@]}") ;;
    runc)
      command -v runc >/dev/null || apt-get install -y runc >/dev/null 2>&1 || continue
      candidate=(podman --runtime runc run "${limits[@]}")
      ;;
  esac
  if "${candidate[@]}" --rm "$tag" true 2>"$work/run.err"; then
    podman_run=("${candidate[@]}")
    break
  fi
done
[[ ${#podman_run[@]} -gt 0 ]] || { cat "$work/run.err" >&2; echo "FAILED: no way to run a container here" >&2; exit 2; }
echo "containers run with: ${podman_run[*]}"

# Nothing of the window's in the image.
window_files=$("${podman_run[@]}" --rm "$tag" /bin/sh -c 'for f in /usr/lib/*/libQt6Gui* /usr/lib/*/libQt6Widgets* \
    /usr/lib/*/qt6/plugins/platforms /usr/share/fonts/*; do [ -e "$f" ] && echo "$f"; done; true')
check "no Qt Gui, Widgets, platform plugins or fonts${window_files:+: $window_files}" test -z "$window_files"

start_loopback_server "$work/requests"
visit() { # path, expected exit code
  local code=0
  "${podman_run[@]}" --rm --network host "$tag" chengyu-tasks --visit "http://127.0.0.1:$loopback_port$1" || code=$?
  check "as 65534: chengyu-tasks --visit http://127.0.0.1:$loopback_port$1 -> exit $code (expected $2)" test "$code" = "$2"
}
visit / 0
visit /missing 1

# A headless service on a folder of its own, one task due every minute.
mkdir -m 0777 "$work/tasks"
printf '\xef\xbb\xbfheadless||||||\xe6\x98\xaf|http://127.0.0.1:%s/headless\r\n' "$loopback_port" >"$work/tasks/task.txt"
"${podman_run[@]}" -d --name "$container" --network host -v "$work/tasks:/tasks" "$tag" \
  chengyu-tasks --headless --dir /tasks >/dev/null
for _ in $(seq 1 300); do
  grep -qx /headless "$work/requests" && break
  sleep 0.1
done
check "chengyu-tasks --headless visited its task" grep -qx /headless "$work/requests"
podman stop -t 10 "$container" >/dev/null
code=$(podman wait "$container")
check "the headless service ended on SIGTERM with exit code $code (expected 0)" test "$code" = 0
log=$(podman logs "$container" 2>&1)
echo "$log" | sed 's/^/  | /'
check "its log starts with 任务已开始!" grep -q '^任务已开始!' <<<"$log"
check "its log holds the run of its task" grep -q '^执行任务:headless,' <<<"$log"

size=$(podman image inspect --format '{{.Size}}' "$tag")
size_mb=$(awk -v s="$size" 'BEGIN { printf "%.1f", s / 1e6 }')
check "image size $size_mb MB (goal <= $limit_mb MB)" awk -v s="$size" -v l="$limit_mb" 'BEGIN { exit !(s <= l * 1e6) }'
exit "$status"
