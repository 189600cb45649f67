# Sourced by scripts/check_image_steps.sh and scripts/build_cli_image.sh: the Debian mirror, a
# Debian 12 root made by debootstrap, and a loopback HTTP server for the visits tried in it.

# The mirror apt already uses here: the first URI of the Debian sources (deb822 or one-line form).
# Either form may be missing: no match is no failure here.
apt_mirror() {
  { grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources || true
    grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list || true
  } | awk '{ print $2 }' | { grep -v -- '-security' || true; } | head -n 1
}

# make_debian_root DIR LOG: a minimal Debian 12 (bookworm) root in DIR from DEBIAN_MIRROR or the
# mirror apt uses, unless DIR already holds one; debootstrap's output goes to LOG.
make_debian_root() {
  local dir=$1 log=$2 mirror
  mirror=${DEBIAN_MIRROR:-$(apt_mirror)}
  [[ -n $mirror ]] || { echo "no Debian mirror found in apt's sources; set DEBIAN_MIRROR" >&2; return 1; }
  command -v debootstrap >/dev/null || apt-get install -y debootstrap >/dev/null
  [[ -x $dir/usr/bin/apt-get ]] && return 0
  rm -rf "$dir"
  debootstrap --variant=minbase bookworm "$dir" "$mirror" >"$log" 2>&1 || { tail -n 20 "$log" >&2; return 2; }
}

# start_loopback_server REQUEST-LOG: an HTTP server on a free port of 127.0.0.1 that answers 200
# on "/" and "/headless", 404 elsewhere, and writes each request's path to REQUEST-LOG. Sets
# loopback_pid and loopback_port.
start_loopback_server() {
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  /usr/bin/python3 -c '
import http.server, sys
log = open(sys.argv[1], "a", buffering=1)
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        log.write(self.path + "\n")
        self.send_response(200 if self.path in ("/", "/headless") else 404)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
' "$1" >"$fifo" &
  loopback_pid=$!
  read -r loopback_port <"$fifo"
  rm -f "$fifo"
}
