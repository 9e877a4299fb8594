#!/usr/bin/env bash
# Builds and runs every test: a Release build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, and a ThreadSanitizer build of the tests
# that run threads. Also checks the generated Unicode tables when the UCD is
# installed.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install_deps.sh --tests
jobs=$(nproc)

run_suite() {  # build-dir, cmake args..., then ctest label regex after --
  local dir=$1; shift
  local args=() label=""
  while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then label=$2; break; fi
    args+=("$1"); shift
  done
  echo "== $dir"
  cmake -S . -B "$dir" -G Ninja "${args[@]}" >/dev/null
  ninja -C "$dir" -j"$jobs"
  if [ -n "$label" ]; then
    (cd "$dir" && ctest --output-on-failure -j"$jobs" -L "$label")
  else
    (cd "$dir" && ctest --output-on-failure -j"$jobs")
  fi
}

run_suite build-test -DCMAKE_BUILD_TYPE=Release
run_suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIDECAR_SANITIZE=address
TSAN_OPTIONS="halt_on_error=1" \
  run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIDECAR_SANITIZE=thread -- 'workspace|glob|grep'
