#!/usr/bin/env bash
# scripts/check_image_steps.sh [root-dir]: the steps of packaging/Dockerfile where no Docker
# engine runs, as root. Not part of the test command: it downloads a Debian 12 system.
#   1. scripts/package.sh makes the program's .deb;
#   2. debootstrap makes a Debian 12 (bookworm) root in root-dir (default build-image-root; kept
#      for the next run) from the first Debian mirror this machine's apt uses (DEBIAN_MIRROR
#      overrides it);
#   3. in that root, as the Dockerfile's RUN: apt-get update, then tzdata and the .deb installed
#      with --no-install-recommends, the lists and the .deb removed;
#   4. as the image's user 65534:65534 with QT_QPA_PLATFORM=offscreen and /tmp as the working
#      folder (ENV, USER, WORKDIR), `chengyu-tasks --visit` against a loopback server run here
#      (the root shares this machine's network): exit 0 expected on a 200, 1 on a 404.
# Prints each step's result; exits 1 when a visit's exit code is not the expected one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:-$root/build-image-root}
[[ $target = /* ]] || target=$root/$target
# The mirror apt already uses here: the first URI of the Debian sources (deb822 or one-line form).
apt_mirror() {
  { grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{ print $2 }'
    grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list | awk '{ print $2 }'
  } | grep -v -- '-security' | head -n 1
}
mirror=${DEBIAN_MIRROR:-$(apt_mirror)}
[[ -n $mirror ]] || { echo "no Debian mirror found in apt's sources; set DEBIAN_MIRROR" >&2; exit 1; }
command -v debootstrap >/dev/null || apt-get install -y debootstrap >/dev/null

log=$(mktemp)
mounted=()
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null || true
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" 2>/dev/null || true; done
  rm -f "$log"
}
trap cleanup EXIT
deb=$("$root/scripts/package.sh" | tail -n 1)
echo "package: $deb"
if [[ ! -x $target/usr/bin/apt-get ]]; then
  rm -rf "$target"
  debootstrap --variant=minbase bookworm "$target" "$mirror" >"$log" 2>&1 || { tail -n 20 "$log" >&2; exit 2; }
fi
echo "root: $target ($(chroot "$target" cat /etc/debian_version))"

for fs in proc dev; do
  mount --bind "/$fs" "$target/$fs"
  mounted+=("$target/$fs")
done
cp /etc/resolv.conf "$target/etc/resolv.conf"

# The Dockerfile's COPY and RUN.
cp "$deb" "$target/tmp/"
chroot "$target" /bin/sh -c 'export DEBIAN_FRONTEND=noninteractive && apt-get update \
    && apt-get install -y --no-install-recommends tzdata /tmp/chengyu-tasks_*.deb \
    && rm -rf /var/lib/apt/lists/* /tmp/chengyu-tasks_*.deb' >"$log" 2>&1 ||
  { tail -n 20 "$log" >&2; exit 2; }
echo "installed: $(chroot "$target" dpkg-query -W -f '${Package} ${Version}, ' chengyu-tasks tzdata)"

# A loopback server: 200 on /, 404 elsewhere; it prints its port.
fifo=$(mktemp -u)
mkfifo "$fifo"
/usr/bin/python3 -c '
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200 if self.path == "/" else 404)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
' >"$fifo" &
server=$!
read -r port <"$fifo"
rm -f "$fifo"

status=0
visit() { # path expected-exit-code
  local code=0
  chroot --userspec=65534:65534 "$target" /usr/bin/env -i QT_QPA_PLATFORM=offscreen HOME=/nonexistent \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/sh -c 'cd /tmp && exec chengyu-tasks --visit "$1"' sh "http://127.0.0.1:$port$1" || code=$?
  echo "as 65534: chengyu-tasks --visit http://127.0.0.1:$port$1 -> exit $code (expected $2)"
  [[ $code == "$2" ]] || status=1
}
visit / 0
visit /missing 1
exit "$status"
