#!/usr/bin/env bash
# scripts/check_image_steps.sh [root-dir]: the steps of packaging/Dockerfile where no container
# engine runs, as root (scripts/build_cli_image.sh builds the image itself with podman). Not part
# of the test command: it downloads a Debian 12 system.
#   1. scripts/package.sh --cli makes the command line's package, chengyu-tasks-cli;
#   2. debootstrap makes a Debian 12 (bookworm) root in root-dir (default build-image-root; kept
#      for the next run) from the first Debian mirror this machine's apt uses (DEBIAN_MIRROR
#      overrides it);
#   3. in that root, as the Dockerfile's RUN: apt-get update, then ca-certificates and the .deb
#      installed with --no-install-recommends, the lists and the .deb removed;
#   4. as the image's user 65534:65534 with /tmp as the working folder (USER, WORKDIR),
#      `chengyu-tasks --visit` against a loopback server run here (the root shares this machine's
#      network): exit 0 expected on a 200, 1 on a 404.
# Prints each step's result; exits 1 when a visit's exit code is not the expected one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/image_common.sh
source "$root/scripts/image_common.sh"
target=${1:-$root/build-image-root}
[[ $target = /* ]] || target=$root/$target

log=$(mktemp)
requests=$(mktemp)
mounted=()
loopback_pid=
cleanup() {
  [[ -n $loopback_pid ]] && kill "$loopback_pid" 2>/dev/null || true
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" 2>/dev/null || true; done
  rm -f "$log" "$requests"
}
trap cleanup EXIT
deb=$("$root/scripts/package.sh" --cli | tail -n 1)
echo "package: $deb"
make_debian_root "$target" "$log"
echo "root: $target ($(chroot "$target" cat /etc/debian_version))"

for fs in proc dev; do
  mount --bind "/$fs" "$target/$fs"
  mounted+=("$target/$fs")
done
cp /etc/resolv.conf "$target/etc/resolv.conf"

# The Dockerfile's COPY and RUN.
cp "$deb" "$target/tmp/"
chroot "$target" /bin/sh -c 'export DEBIAN_FRONTEND=noninteractive && apt-get update \
    && apt-get install -y --no-install-recommends ca-certificates /tmp/chengyu-tasks-cli_*.deb \
    && apt-get clean && rm -rf /var/lib/apt/lists/* /tmp/chengyu-tasks-cli_*.deb' >"$log" 2>&1 ||
  { tail -n 20 "$log" >&2; exit 2; }
echo "installed: $(chroot "$target" dpkg-query -W -f '${Package} ${Version}, ' chengyu-tasks-cli tzdata)"

start_loopback_server "$requests"
status=0
visit() { # path expected-exit-code
  local code=0
  chroot --userspec=65534:65534 "$target" /usr/bin/env -i HOME=/nonexistent \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/sh -c 'cd /tmp && exec chengyu-tasks --visit "$1"' sh "http://127.0.0.1:$loopback_port$1" || code=$?
  echo "as 65534: chengyu-tasks --visit http://127.0.0.1:$loopback_port$1 -> exit $code (expected $2)"
  [[ $code == "$2" ]] || status=1
}
visit / 0
visit /missing 1
exit "$status"
