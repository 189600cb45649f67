#!/usr/bin/env bash
# The real program's metrics as Prometheus sees them: `chengyu-tasks --headless --metrics` runs a
# task that succeeds and one that fails (404) against a local web server; promtool checks what
# /metrics serves, and Debian's Prometheus server, on 127.0.0.1 with a configuration and storage
# of its own, scrapes it every second until its HTTP API answers chengyu_tasks_runs_total for
# both tasks. Skipped (77) without promtool, prometheus, python3 or curl.
set -euo pipefail
program=$1
for tool in promtool prometheus python3 curl; do
  command -v "$tool" >/dev/null || { echo "$tool missing (apt-get install prometheus python3 curl): skipped"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do echo "--- $log" >&2; tail -20 "$log" >&2; done
  exit 1
}
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

peer_port=$(free_port)
metrics_port=$(free_port)
prometheus_port=$(free_port)
mkdir -p "$work/www" "$work/tasks" "$work/config" "$work/state" "$work/tsdb"
echo ok > "$work/www/ok.html"
python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$peer_port" >"$work/peer.log" 2>&1 &
pids+=($!)

# Both tasks every minute; the first cycle runs them at once. The second name needs escaping.
printf '\xef\xbb\xbf%s\r\n%s\r\n' \
  "成功任务||||||是|http://127.0.0.1:$peer_port/ok.html" \
  "失败 \"任务\"\\2||||||是|http://127.0.0.1:$peer_port/missing" >"$work/tasks/task.txt"
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$peer_port/ok.html" && break; sleep 0.1; done
XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state \
  "$program" --headless --dir "$work/tasks" --metrics "127.0.0.1:$metrics_port" >"$work/service.log" 2>&1 &
pids+=($!)

# What the endpoint serves, once both runs are counted, passes promtool.
scrape=$work/metrics.txt
for _ in $(seq 100); do
  if curl -sf "http://127.0.0.1:$metrics_port/metrics" -o "$scrape" \
    && grep -q 'result="http_failure"' "$scrape" && grep -q 'result="success"' "$scrape"; then
    break
  fi
  sleep 0.1
done
grep -q 'chengyu_tasks_runs_total{result="success",task="成功任务",trigger="schedule"} 1' "$scrape" \
  || fail "no success counted in the scrape"
grep -qF 'chengyu_tasks_runs_total{result="http_failure",task="失败 \"任务\"\\2",trigger="schedule"} 1' "$scrape" \
  || fail "no escaped failure counted in the scrape"
promtool check metrics <"$scrape" || fail "promtool refuses the scrape"
code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$metrics_port/")
[[ $code == 404 ]] || fail "/ answered $code, not 404"

cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: chengyu-tasks
    static_configs:
      - targets: ['127.0.0.1:$metrics_port']
YAML
promtool check config "$work/prometheus.yml" >/dev/null || fail "promtool refuses the scrape configuration"
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/tsdb" \
  --web.listen-address="127.0.0.1:$prometheus_port" >"$work/prometheus.log" 2>&1 &
pids+=($!)

answer=$work/query.json
for _ in $(seq 80); do
  if curl -sf "http://127.0.0.1:$prometheus_port/api/v1/query" --data-urlencode 'query=chengyu_tasks_runs_total' \
    -o "$answer" && python3 - "$answer" <<'PY'
import json, sys
result = json.load(open(sys.argv[1]))["data"]["result"]
found = {(r["metric"]["task"], r["metric"]["result"], r["metric"]["job"]): float(r["value"][1]) for r in result}
ok = found.get(("成功任务", "success", "chengyu-tasks"), 0) >= 1 \
    and found.get(('失败 "任务"\\2', "http_failure", "chengyu-tasks"), 0) >= 1
sys.exit(0 if ok else 1)
PY
  then
    echo "Prometheus reads back: $(cat "$answer")"
    exit 0
  fi
  sleep 0.5
done
fail "Prometheus never answered both runs: $(cat "$answer" 2>/dev/null)"
