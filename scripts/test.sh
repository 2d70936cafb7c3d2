#!/usr/bin/env bash
# Installs what is needed and runs every test: the native build (unit, integration
# and end-to-end tests under Xvfb), the sanitizer build with short fuzz runs, and the
# Windows build under Wine, and the Debian package (built, installed, run, purged).
# Usage: scripts/test.sh [--no-install] [native|asan|windows|package ...]
set -euo pipefail
cd "$(dirname "$0")/.."
install=1
stages=()
for a in "$@"; do
  case "$a" in
    --no-install) install=0 ;;
    *) stages+=("$a") ;;
  esac
done
[ ${#stages[@]} -eq 0 ] && stages=(native asan windows package)
if [ $install = 1 ]; then
  started=$SECONDS
  scripts/install-deps.sh test
  echo "=== packages installed in $((SECONDS - started)) s ==="
fi

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
ahead=$(mktemp -d)  # the background lane's logs (below), and the compiler cache
trap 'kill "${lane_pid:-}" 2>/dev/null || true; rm -rf "$ahead"' EXIT

# The package stage builds the program again, in its own tree from the README's
# commands: the same sources, compiler and flags as the native build's, without -Werror
# (which changes no object). Both builds go through ccache, so that the second takes the
# first's objects instead of compiling them again. The cache is this run's own and goes
# with it; paths under the source tree are hashed relative to the build tree, which is
# one level down in both.
export CCACHE_DIR="$ahead/ccache" CCACHE_BASEDIR="$PWD" CCACHE_IGNOREOPTIONS=-Werror \
       CCACHE_DEPEND=1 CCACHE_NOCOMPRESS=1
cached() {  # COMMAND...: the builds it configures go through ccache, when there is one
  if command -v ccache >/dev/null; then
    CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
  else
    "$@"
  fi
}
# Everything is installed above: a test that finds its server or desktop missing fails
# rather than skips.
[ $install = 1 ] && export KADRIX_REQUIRE_ALL=1
status=0

run_stage() {
  local name=$1 start=$SECONDS; shift
  echo "=== $name ==="
  if ! "$@"; then
    echo "=== $name: FAILED after $((SECONDS - start)) s ==="
    status=1
  else
    echo "=== $name: passed in $((SECONDS - start)) s ==="
  fi
}

# Without debug information: it took a third of the native build's time; the sanitizer
# build keeps it for its reports.
native_build() {
  cached cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKADRIX_BENCH=ON -DKADRIX_WERROR=ON &&
  cmake --build build -j "$jobs"
}
native_tests() { ctest --test-dir build -j "$jobs" --timeout 300; }

# A Debug build (assertions on) at -O1, as libFuzzer's documentation builds fuzz targets
# under the sanitizers: each fuzz test runs its fixed number of inputs four to ten times
# faster than at -O0 (they took most of the stage's time). The whole build, as the fuzz
# targets share its libraries; the sanitizers check as before, though the optimiser may
# drop a faulty read whose value is never used.
asan_build() {
  CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
      -DKADRIX_DESKTOP=OFF -DKADRIX_SANITIZE=ON -DKADRIX_FUZZ=ON -DKADRIX_WERROR=ON &&
  cmake --build build-asan -j "$jobs"
}
asan_tests() { ctest --test-dir build-asan -j "$jobs" --timeout 300; }

windows_build() {
  cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DKADRIX_WERROR=ON &&
  cmake --build build-win -j "$jobs"
}
windows_tests() {
  ctest --test-dir build-win -j 1 --timeout 600 &&
  windows_zip &&
  windows_installer
}

# The Windows zip: kadrix.exe, the README and the licence, and nothing else.
windows_zip() {
  (cd build-win && rm -f kadrix-*-win64.zip && cpack -G ZIP >/dev/null) &&
  [ "$(unzip -Z1 build-win/kadrix-*-win64.zip | sed 's|^[^/]*/||' | sort | tr '\n' ' ')" = \
    "LICENSE.txt README.md kadrix.exe " ] ||
  { echo "the Windows zip: $(unzip -Z1 build-win/kadrix-*-win64.zip)"; return 1; }
}

# The Windows installer beside the zip: a 64-bit program (the e2e test
# e2e.windows.installer installs, uses and removes one it builds itself).
windows_installer() {
  (cd build-win && rm -f kadrix-*-setup.exe && cpack -G NSIS >/dev/null) &&
  [ "$(objdump -f build-win/kadrix-*-setup.exe 2>/dev/null | sed -n 's/.*file format //p')" = pei-x86-64 ] ||
  { echo "the Windows installer: $(ls build-win/kadrix-*-setup.exe 2>&1)"; return 1; }
}

# The Debian packages from the README's commands: built, checked, installed, run, purged
# (the endpoint's under Apache and under nginx with PHP-FPM).
package_build() { cached bash tests/package/package_test.sh --build-only; }
# The packages are installed into the system, and the server's into its Apache and
# nginx: two runs of this command on one machine take turns here (flock waits).
package_tests() {
  flock /run/lock/kadrix-package-tests \
    bash -c 'bash tests/package/package_test.sh && bash tests/package/server_package_test.sh'
}

# Once the first stage is built, a second lane runs in the background while its tests
# run: the other stages' builds one after another, then the sanitizer stage's tests,
# which need no desktop, server or Wine, only processor time. Most of an end-to-end
# test's time is spent waiting for a desktop, a server or Wine, which leaves that time
# to the lane. The lane runs at the normal priority: at nice 10 it got hardly any time
# beside another job on the same cores, and the run became one stage after another
# (the end-to-end tests poll for what they wait for, and pass beside a build at nice 0).
# The other stages then run in order, each waiting for its own build; the sanitizer
# stage is reported last, from the lane's logs.
lane() {  # JOB...: each a function, its output in $ahead/JOB.log, its status beside
  local job began
  for job in "$@"; do
    began=$(date +%s)
    if "$job" >"$ahead/$job.log" 2>&1; then echo 0; else echo $?; fi >"$ahead/$job.next"
    echo "=== (lane) $job: $(($(date +%s) - began)) s, done $(($(date +%s) - run_began)) s into the run ===" \
      >>"$ahead/$job.log"
    mv "$ahead/$job.next" "$ahead/$job.status"
  done
}
asan_tests_built() {
  [ "$(cat "$ahead/asan_build.status")" = 0 ] || { echo "not built"; return 1; }
  asan_tests
}
await() {  # JOB: waits for it, prints its log, returns its status
  local job=$1
  until [ -f "$ahead/$job.status" ]; do sleep 1; done
  cat "$ahead/$job.log"
  return "$(cat "$ahead/$job.status")"
}

for s in "${stages[@]}"; do
  case "$s" in native|asan|windows|package) ;; *) echo "unknown stage $s" >&2; exit 2 ;; esac
done
first=${stages[0]}
front=() aside=() jobs_ahead=()
for s in "${stages[@]:1}"; do
  if [ "$s" = asan ]; then aside+=("$s"); else front+=("$s"); fi
done
# The lane builds first what the front waits for (the Windows tests under Wine are the
# longest stretch of the run, one test at a time), then the sanitizer stage, whose
# build and tests run beside them.
for s in "${front[@]}"; do jobs_ahead+=("${s}_build"); done
for s in "${aside[@]}"; do jobs_ahead+=("${s}_build" "${s}_tests_built"); done

run_began=$(date +%s)
start=$SECONDS
echo "=== $first: build ==="
if "${first}_build"; then
  echo "=== $first: built in $((SECONDS - start)) s ==="
  lane "${jobs_ahead[@]}" &
  lane_pid=$!
  run_stage "$first" "${first}_tests"
else
  echo "=== $first: FAILED to build after $((SECONDS - start)) s ==="
  status=1
  lane "${jobs_ahead[@]}"
fi
for s in "${front[@]}"; do run_stage "$s" eval "await ${s}_build && ${s}_tests"; done
for s in "${aside[@]}"; do run_stage "$s" eval "await ${s}_build && await ${s}_tests_built"; done
exit $status
