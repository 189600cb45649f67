#!/usr/bin/env bash
# The example alert rules of packaging/: promtool checks them, then runs them over made-up
# series (alert_rules_test.yml). Skipped (77) without promtool (Debian's prometheus package).
set -euo pipefail
rules=$1
tests=$2
command -v promtool >/dev/null || { echo "promtool missing (apt-get install prometheus): skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
promtool check rules "$rules"
cp "$rules" "$work/chengyu-tasks-alerts.rules.yml"
cp "$tests" "$work/alert_rules_test.yml"
promtool test rules "$work/alert_rules_test.yml"
