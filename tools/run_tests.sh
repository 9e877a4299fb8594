#!/usr/bin/env bash
# Builds and runs every test: a Release build and its Debian package, the
# same without vector instructions (the portable paths), the same on the
# portable POSIX platform backend (what macOS and the BSDs build), an arm64
# cross build run under qemu-user and its package, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, a ThreadSanitizer build of the tests
# that run threads, and a Windows cross build run under Wine and its zip.
# Also checks the generated Unicode tables against the UCD
# (tools/check_generated.sh), clang-tidy on the Release build
# (tools/check_tidy.sh) and, last, the layout of the sources
# (tools/check_format.sh). Prints how long each stage took.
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

# run_suite for the Windows cross build, with the build's Wine prefix made
# if missing and its wineserver kept up for the stage (each test start then
# costs tens of milliseconds instead of seconds), stopped however it ends.
windows_suite() (
  dir=$1
  trap 'tools/wine_run.sh --stop "$dir"' EXIT
  tools/wine_run.sh --start "$dir"
  run_suite "$@"
)

timings=()
current=""
stage() {  # name, command...: runs the command and records its time
  local name=$1 start=$SECONDS; shift
  current=$name
  "$@"
  timings+=("$(printf '%-28s %4d s' "$name" $((SECONDS - start)))")
  current=""
}
# The times so far, also when a stage fails and ends the run.
report() {
  echo "== stage times"
  printf '%s\n' "${timings[@]}"
  [ -n "$current" ] && printf '%-28s failed\n' "$current"
  printf '%-28s %4d s\n' "all" "$SECONDS"
}
trap report EXIT

stage "x86-64 Release" run_suite build-test -DCMAKE_BUILD_TYPE=Release
stage "x86-64 package" tools/check_package.sh build-test
stage "generated Unicode tables" tools/check_generated.sh
stage "clang-tidy" tools/check_tidy.sh build-test
stage "x86-64 without SIMD" run_suite build-nosimd -DCMAKE_BUILD_TYPE=Release -DSIDECAR_SIMD=OFF
stage "x86-64 POSIX backend" run_suite build-posix -DCMAKE_BUILD_TYPE=Release -DSIDECAR_PLATFORM=posix
stage "arm64 under qemu-user" run_suite build-aarch64 -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
stage "arm64 package" tools/check_package.sh build-aarch64
stage "x86-64 ASan+UBSan" run_suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIDECAR_SANITIZE=address
TSAN_OPTIONS="halt_on_error=1" \
  stage "x86-64 TSan" run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIDECAR_SANITIZE=thread -- 'base|platform|workspace|glob|grep|protocol'
stage "Windows under Wine" windows_suite build-mingw -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake
stage "Windows zip" tools/check_zip.sh build-mingw
# After the Windows stage, so that its Release build gives the win32-x64
# packages too.
stage "npm and Python packages" tools/check_packages.sh build-test build-aarch64
stage "clang-format" tools/check_format.sh
