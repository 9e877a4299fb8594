#!/usr/bin/env bash
# Runs Windows programs of the mingw cross build (cmake/x86_64-w64-mingw32.cmake)
# under Debian's wine64, in a private Wine prefix kept in the build directory
# (BUILD_DIR/wine-prefix), so that no run depends on or changes ~/.wine.
#
#   tools/wine_run.sh PROGRAM.exe [ARGS...]   run a program: the build's emulator
#   tools/wine_run.sh --start BUILD_DIR       make the prefix if it is missing and
#                                             keep its wineserver running (until
#                                             --stop, or 15 idle minutes); under
#                                             root without root's capabilities
#   tools/wine_run.sh --stop BUILD_DIR        stop that wineserver
#
# A program's prefix is $WINEPREFIX when that is set, else the one of the
# build directory that holds the program (the nearest directory above it
# with a CMakeCache.txt). The prefix is made once, on first use (about 6 s):
# a fresh wineboot, then the AeDebug debugger set to empty, so that a
# crashing program ends at once with the low byte of its exception code as
# exit status (5 for an access violation) instead of starting winedbg.
# Without --start each run starts and ends a wineserver of its own (about
# half a second); with it, a run costs tens of milliseconds.
set -euo pipefail

wine=${SIDECAR_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
if [ -z "${WINESERVER:-}" ]; then
  WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
fi
export WINESERVER
# Wine's own messages (fixme:, err:) would mix with the program's output.
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: wineboot would ask to download them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

make_prefix() {  # prefix directory: made once, under a lock (ctest starts many runs at once)
  local prefix=$1
  [ -f "$prefix/.sidecar-ready" ] && return 0
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.sidecar-ready" ]; then
      rm -rf "$prefix"
      mkdir "$prefix"
      local log=$prefix.log
      export WINEPREFIX=$prefix
      # One server for all the steps, ended when they are done: the registry
      # reaches the disk as it ends (waiting for an idle server to end by
      # itself would cost seconds more).
      {
        "$WINESERVER" -p &&
          "$wine" wineboot --init &&
          "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
            /v Debugger /t REG_SZ /d '' /f &&
          "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 1 /f &&
          "$WINESERVER" -k && "$WINESERVER" -w
      } </dev/null >"$log" 2>&1 || {
        "$WINESERVER" -k 2>/dev/null || true
        cat "$log" >&2
        echo "wine_run.sh: cannot make the Wine prefix $prefix" >&2
        exit 1
      }
      grep -q '^"Debugger"=""' "$prefix/system.reg" || { echo "wine_run.sh: $prefix kept no AeDebug setting" >&2; exit 1; }
      touch "$prefix/.sidecar-ready"
    fi
  ) 9>"$prefix.lock"
}

build_dir_of() {  # program path: the build directory above it
  local dir
  dir=$(cd "$(dirname "$1")" && pwd)
  while [ "$dir" != / ]; do
    if [ -f "$dir/CMakeCache.txt" ]; then
      echo "$dir"
      return 0
    fi
    dir=$(dirname "$dir")
  done
  echo "wine_run.sh: $1 is in no build directory; set WINEPREFIX" >&2
  return 1
}

case ${1:-} in
  --start)
    prefix=$(mkdir -p "$2" && cd "$2" && pwd)/wine-prefix
    make_prefix "$prefix"
    # Persistent, so that each program does not start and stop a server,
    # but only for 15 minutes without a program: a stage that never gets to
    # --stop leaves nothing running for long. It fails when a server is
    # already running, which is as good.
    # Under root, without root's capabilities: the server opens the files
    # for every program, and permission bits then hold for them as they do
    # for a user's programs (a mode-000 file is refused), which the tests
    # of refused reads need.
    without_caps=()
    if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
      without_caps=(setpriv --bounding-set=-all --inh-caps=-all)
    fi
    WINEPREFIX=$prefix "${without_caps[@]}" "$WINESERVER" -p900 </dev/null >/dev/null 2>&1 || true
    # The first program starts Wine's own services (services.exe,
    # winedevice.exe, ...), which live as long as the server and keep the
    # standard streams they were given: started here on /dev/null, none of
    # them holds a test's output pipe open (a test would seem to hang until
    # its time-out).
    WINEPREFIX=$prefix "$wine" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
    ;;
  --stop)
    prefix=$(cd "$2" && pwd)/wine-prefix
    WINEPREFIX=$prefix "$WINESERVER" -k 2>/dev/null || true
    WINEPREFIX=$prefix "$WINESERVER" -w 2>/dev/null || true
    ;;
  "" | -*)
    echo "usage: tools/wine_run.sh PROGRAM.exe [ARGS...] | --start BUILD_DIR | --stop BUILD_DIR" >&2
    exit 2
    ;;
  *)
    if [ -z "${WINEPREFIX:-}" ]; then
      WINEPREFIX=$(build_dir_of "$1")/wine-prefix
    fi
    export WINEPREFIX
    make_prefix "$WINEPREFIX"
    exec "$wine" "$@"
    ;;
esac
