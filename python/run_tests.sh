#!/usr/bin/env bash
# Builds the quarnel3 Python package, installs it into a venv and runs its
# tests against kexsim. Debian's Python is externally managed, so the venv
# (made with --system-site-packages, for Debian's setuptools and wheel) lies
# in the CMake build directory, and pip installs without build isolation and
# without any package index.
#
#   QUARNEL3_BUILD_DIR  a CMake build directory to reuse (e.g. build): only the
#                       extension is built there. Default: build-python.
#   QUARNEL3_PYTHON     the interpreter (default /usr/bin/python3, Debian's).
# Exits non-zero, saying which step failed, on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
python=${QUARNEL3_PYTHON:-/usr/bin/python3}
QUARNEL3_BUILD_DIR=$(realpath -m "${QUARNEL3_BUILD_DIR:-$repo/build-python}")
export QUARNEL3_BUILD_DIR
export QUARNEL3_CMAKE_ARGS="-DQUARNEL3_WERROR=ON ${QUARNEL3_CMAKE_ARGS:-}"
venv=$QUARNEL3_BUILD_DIR/python-venv
log=$QUARNEL3_BUILD_DIR/python-install.log
mkdir -p "$QUARNEL3_BUILD_DIR"

fail() {
  echo "python: FAILED: $1" >&2
  exit 1
}

echo "== python: venv $venv =="
if [ ! -x "$venv/bin/python" ]; then
  "$python" -m venv --system-site-packages "$venv" || fail "the venv could not be made with $python"
fi

echo "== python: build and install quarnel3 (log: $log) =="
if ! "$venv/bin/python" -m pip install --no-build-isolation --no-index --no-deps --force-reinstall \
    --disable-pip-version-check -v "$here" >"$log" 2>&1; then
  # The compiler's and CMake's complaints first, then how pip ended.
  grep -E "(error|FAILED|CMake Error)" "$log" | head -n 40 >&2 || true
  tail -n 15 "$log" >&2
  fail "pip install of $here (the whole log is in $log)"
fi

echo "== python: types (mypy --strict) =="
# The package's sources, then the examples and the typed test as a user's
# code that imports the installed package (py.typed).
command -v mypy >/dev/null || fail "mypy is missing (apt-get install mypy)"
(cd "$here" && mypy --strict --no-error-summary -p quarnel3) || fail "mypy --strict on the package"
(cd "$QUARNEL3_BUILD_DIR" && mypy --strict --no-error-summary --python-executable "$venv/bin/python" \
  "$repo/examples/python" "$here/tests/test_public_api.py") || fail "mypy --strict on the examples and test_public_api.py"

echo "== python: tests =="
# From the build directory, so that the installed package is imported, not the sources.
cd "$QUARNEL3_BUILD_DIR"
"$venv/bin/python" -m unittest discover -s "$here/tests" -t "$here/tests" -v ||
  fail "python tests (the failing ones are listed above)"

echo "== python: wheel built offline, installed into a fresh venv =="
wheels=$QUARNEL3_BUILD_DIR/python-wheel
fresh=$QUARNEL3_BUILD_DIR/python-fresh-venv
rm -rf "$wheels" "$fresh"
"$venv/bin/python" -m pip wheel --no-build-isolation --no-index --no-deps --disable-pip-version-check \
  -w "$wheels" "$here" >>"$log" 2>&1 || fail "pip wheel of $here (the log is in $log)"
"$python" -m venv "$fresh" || fail "the fresh venv could not be made"
"$fresh/bin/python" -m pip install --no-index --no-deps --disable-pip-version-check "$wheels"/quarnel3-*.whl \
  >>"$log" 2>&1 || fail "pip install of the wheel into $fresh (the log is in $log)"
# A private home, so that the component's profile and registry stay out of the user's.
home=$(mktemp -d)
version=$(cd "$home" && HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
  QUARNEL3_REGISTRY_ROOT=$home/registry "$fresh/bin/python" -m quarnel3 --version) ||
  fail "python -m quarnel3 --version from the wheel's install"
where=$(cd "$home" && "$fresh/bin/python" -c 'import os, quarnel3; print(os.path.dirname(quarnel3.__file__))')
rm -rf "$home"
case "$where" in
  "$fresh"/*) ;;
  *) fail "quarnel3 was imported from $where, not from the fresh venv" ;;
esac
for module in _quarnel3.cpython-*.so libquarnel3.so py.typed; do
  compgen -G "$where/$module" >/dev/null || fail "the wheel's install lacks $module"
done
echo "$version" | sed 's/^/  /'
echo "python: all tests passed"
