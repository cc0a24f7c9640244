#!/usr/bin/env bash
# Installs a build into a fresh prefix and builds a C++ user's program against
# it twice, through find_package(Quarnel3) and through pkg-config, then runs
# each against the installed kexsim, and the installed kxcli against its
# built-in simulated server. The first host of docs/getting-started.md is
# built both ways from the doc's own code blocks and run as the doc says, with
# a known symbol, a mistyped one and a wrong password.
# Usage: tests/package/check.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
echo "installed into $prefix:"
(cd "$prefix" && find . -type f -o -type l | sort | sed 's/^/  /')

# The installed kexsim, on free ports; its first line names the plain port.
mkfifo "$work/sim.out"
"$prefix/bin/kexsim" --port 0 --tls-port 0 > "$work/sim.out" &
sim=$!
exec 3< "$work/sim.out"
read -r -t 10 line <&3
port=${line##* }
[[ "$port" =~ ^[0-9]+$ ]] || { echo "kexsim did not report its port: $line" >&2; exit 1; }
read -r -t 10 line <&3
tls_port=${line##* }
[[ "$tls_port" =~ ^[0-9]+$ ]] || { echo "kexsim did not report its tls port: $line" >&2; exit 1; }

echo "== find_package(Quarnel3)"
cmake -S "$here" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null
module=$(cat "$work/consumer/module_path.txt")
"$work/consumer/consumer" 127.0.0.1 "$port" "$module"
"$work/consumer/consumer_static" 127.0.0.1 "$port" "$module"

echo "== pkg-config wexel quarnel3"
# As docs/getting-started.md shows it.
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name quarnel3.pc)")
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
${CXX:-c++} -std=c++20 -o "$work/consumer_pc" "$here/consumer.cpp" $(pkg-config --cflags --libs wexel quarnel3) \
  -Wl,-rpath,"$(pkg-config --variable=libdir quarnel3)"
"$work/consumer_pc" 127.0.0.1 "$port" "$(pkg-config --variable=module quarnel3)"

echo "== the first C++ host of docs/getting-started.md"
guide=$here/../../docs/getting-started.md
# The code block of a kind that follows a line matching a pattern in the
# doc's "A first C++ host" section.
block() {
  awk -v after="$2" '/^## /{s=($0=="## A first C++ host")} s&&$0~after{a=1} s&&a&&$0=="```'"$1"'"{f=1;next} f&&/^```/{exit} f' "$guide"
}
mkdir -p "$work/doc_cmake" "$work/doc_pc"
block cpp '^The typed client' > "$work/doc_cmake/first_host.cpp"
cp "$work/doc_cmake/first_host.cpp" "$work/doc_pc/"
grep -q 'quarnel3::Client\|Client client' "$work/doc_cmake/first_host.cpp" || { echo "no host in the guide" >&2; exit 1; }
{
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(FirstHost LANGUAGES CXX)\n'
  block cmake '^After `cmake --install build`'
} > "$work/doc_cmake/CMakeLists.txt"
cmake -S "$work/doc_cmake" -B "$work/doc_cmake/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/doc_cmake/build" >/dev/null
# The pkg-config lines as the guide writes them, DIR being the prefix.
block sh '^the project that uses it' | sed "s|DIR|$prefix|g" > "$work/doc_pc/build.sh"
grep -q 'pkg-config' "$work/doc_pc/build.sh" || { echo "no pkg-config build in the guide" >&2; exit 1; }
(cd "$work/doc_pc" && bash -e build.sh)

# Runs a first host with a bound; its output in $out, its status in $status.
run_host() {
  local seconds=$1
  shift
  status=0
  out=$(timeout "$seconds" "$@" 2>&1) || status=$?
  printf '%s\n' "$out" | head -n 4 | sed 's/^/  /'
  [ "$status" -ne 124 ] || { echo "still running after $seconds s: $*" >&2; exit 1; }
}
expect_in_out() {
  grep -qF -- "$1" <<<"$out" || { echo "no '$1' in the output above" >&2; exit 1; }
}
for host in "$work/doc_cmake/build/first_host" "$work/doc_pc/first_host"; do
  echo "$host 127.0.0.1 $tls_port demo demo SBER"
  run_host 40 "$host" 127.0.0.1 "$tls_port" demo demo SBER
  [ "$status" -eq 0 ] || { echo "exit status $status" >&2; exit 1; }
  expect_in_out 'SBER last '
  echo "$host 127.0.0.1 $tls_port demo demo SBERR"
  run_host 20 "$host" 127.0.0.1 "$tls_port" demo demo SBERR
  [ "$status" -ne 0 ] || { echo "a mistyped symbol ended with 0" >&2; exit 1; }
  expect_in_out 'ListenQuotes: Symbol not found SBERR'
  echo "$host 127.0.0.1 $tls_port demo wrong SBER"
  run_host 20 "$host" 127.0.0.1 "$tls_port" demo wrong SBER
  [ "$status" -ne 0 ] || { echo "a wrong password ended with 0" >&2; exit 1; }
  expect_in_out 'Disconnected: Invalid login or password..'
done

echo "== installed kxcli"
"$prefix/bin/kxcli" version
echo "package check passed"
