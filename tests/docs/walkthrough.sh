#!/usr/bin/env bash
# Follows README.md and docs/getting-started.md as a new user would, after
# scripts/demo: on an empty home, in the order the docs write them, each
# command with a bound on its time. Every command run here must stand in the
# docs exactly as it is run (after the placeholder NUMBER is filled in), so a
# doc that changes without this walk fails it. The C++ host of the docs is
# built and run by tests/package/check.sh.
#
#   tests/docs/walkthrough.sh     (from anywhere; runs in the source tree's top)
# Needs build/ with the `product` target built; the Python script runs when
# build/python-venv has the package (python/run_tests.sh with
# QUARNEL3_BUILD_DIR=build makes it).
set -euo pipefail
cd "$(dirname "$0")/../.."
docs=(README.md docs/getting-started.md)

home=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
export HOME=$home
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME QUARNEL3_REGISTRY_ROOT \
  KXCLI_HOST KXCLI_PORT KXCLI_LOGIN KXCLI_PASSWORD

fail() {
  echo "walkthrough: FAILED: $*" >&2
  exit 1
}

# The command as the docs write it; fails when no doc has it.
documented() {
  grep -qF -- "$1" "${docs[@]}" || fail "the docs no longer show: $1"
}

# Runs a documented command with a bound on its time; its output in $out.
out=
run() {
  local seconds=$1 command=$2 shown=${3:-$2}
  documented "$shown"
  echo "\$ $command"
  local status=0
  out=$(timeout "$seconds" bash -c "$command" 2>&1) || status=$?
  printf '%s\n' "$out" | sed -n '1,8s/^/  /p'  # reads it all: head would end printf with SIGPIPE
  [ "$status" -eq 124 ] && fail "still running after $seconds s: $command"
  [ "$status" -eq 0 ] || fail "exit status $status: $command"
}

expect() {
  grep -qE -- "$1" <<<"$out" || fail "no line matching '$1' in the output above"
}

echo "== the built-in simulated server, one run each =="
run 40 'build/tools/kxcli/kxcli quotes SBER GAZP --for 10'
expect 'UpdateQuote.*SBER'
run 60 'build/tools/kxcli/kxcli bars SBER 5Min "$(date +%FT%T)" 20'
expect 'AddBar'
run 60 'build/tools/kxcli/kxcli trades SBER "$(date +%FT%T)" 50'
expect 'AddTickHistory'
run 60 'build/examples/alerts_and_messages'

echo "== a simulator that stays: place, list, cancel =="
start='build/sim/kexsim --tls-port 9443 &'
documented "$start"
echo "\$ $start"
build/sim/kexsim --tls-port 9443 >"$home/kexsim.out" 2>&1 &
sim=$!
for _ in $(seq 50); do
  grep -q 'tls port 9443' "$home/kexsim.out" && break
  kill -0 "$sim" 2>/dev/null || fail "kexsim ended: $(cat "$home/kexsim.out")"
  sleep 0.1
done
grep -q 'tls port 9443' "$home/kexsim.out" || fail "kexsim did not start on 9443: $(cat "$home/kexsim.out")"

exports='export KXCLI_HOST=127.0.0.1 KXCLI_PORT=9443 KXCLI_LOGIN=demo KXCLI_PASSWORD=demo'
documented "$exports"
echo "\$ $exports"
eval "$exports"

run 60 'build/tools/kxcli/kxcli place D-10001 SBER Buy Limit Day 240 10 0 7'
expect 'OrderSucceeded'
run 60 'build/tools/kxcli/kxcli orders D-10001'
number=$(grep -o '"no":"[^"]*"' <<<"$out" | tail -n 1 | cut -d'"' -f4)
[ -n "$number" ] || fail "the placed order is not among the portfolio's orders"
run 60 "build/tools/kxcli/kxcli cancel D-10001 SBER $number" 'build/tools/kxcli/kxcli cancel D-10001 SBER NUMBER'
expect 'OrderCancelSucceeded'

echo "== a recording, decoded again without a server (in the empty home, not the tree) =="
tree=$(pwd)
for step in 'record session.kxrec quotes SBER --for 5' 'replay session.kxrec --format text'; do
  run 40 "cd \"\$HOME\" && \"$tree\"/build/tools/kxcli/kxcli $step" "build/tools/kxcli/kxcli $step"
done
expect '^UpdateQuote +symbol=SBER'

echo "== the first Python script =="
python=build/python-venv/bin/python
if [ -x "$python" ] && "$python" -c 'import quarnel3' 2>/dev/null; then
  awk '/^## A first Python script/{s=1} s&&/^```python/{f=1;next} f&&/^```/{exit} f' docs/getting-started.md \
    >"$home/first.py"
  [ -s "$home/first.py" ] || fail "no Python script under 'A first Python script'"
  echo "\$ python first.py"
  out=$(timeout 60 "$python" "$home/first.py" 2>&1) || fail "the first Python script: $out"
  printf '%s\n' "$out" | sed 's/^/  /'
  expect '^SBER [0-9.]+$'
else
  echo "(no Python package in build/python-venv: python/run_tests.sh with QUARNEL3_BUILD_DIR=build makes it)"
fi
echo "walkthrough: every step passed"
