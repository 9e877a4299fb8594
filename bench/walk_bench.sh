#!/bin/bash
# Times our walk (bench/walk_visitors.cpp, a counting visitor) against the
# floor program (bench/floor.cpp) over the Linux 6.1 sources and
# /usr/include. Every program is started the way a host starts us and the
# old way (see bench/spawn.py). Medians of alternating runs, with ratios and
# CPUs used; a report, never a pass/fail test.
#
#   bench/walk_bench.sh [BUILD_DIR]      (ROUNDS=7 by default)
#
# The Linux tree comes from Debian's linux-source-6.1 package, unpacked once
# into ~/.cache/vorasek-bench/linux-source-6.1.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
SOURCE=$(dirname "$HERE")
BUILD=${1:-$SOURCE/build-bench}
ROUNDS=${ROUNDS:-7}
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/vorasek-bench
LINUX=$CACHE/linux-source-6.1
TARBALL=/usr/src/linux-source-6.1.tar.xz

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

fetch_linux() {
  [ -d "$LINUX" ] && return
  if [ ! -f "$TARBALL" ]; then
    as_root apt-get install -y linux-source-6.1
  fi
  mkdir -p "$CACHE"
  local unpack
  unpack=$(mktemp -d "$CACHE/unpack.XXXXXX")
  echo "unpacking $TARBALL into $LINUX" >&2
  tar -xJf "$TARBALL" -C "$unpack"
  mv "$unpack/linux-source-6.1" "$LINUX"
  rmdir "$unpack"
}

build() {
  cmake -S "$SOURCE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIDECAR_BENCH=ON -DSIDECAR_TESTS=OFF >/dev/null
  ninja -C "$BUILD" bench/floor bench/walk_visitors bench/launch >/dev/null
}

fetch_linux
build
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

python3 - "$WORK" "$ROUNDS" "$BUILD/bench" "$LINUX" "$HERE" <<'PY'
import os, sys

work, rounds, programs, linux, bench_dir = sys.argv[1:6]
sys.path.insert(0, bench_dir)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import spawn

launcher = spawn.Launcher(os.path.join(programs, "launch"), work)
floor, ours = os.path.join(programs, "floor"), os.path.join(programs, "walk_visitors")

def out_of(tool):
    return os.path.join(work, "out." + tool)

print(spawn.machine_line())
print(launcher.check())
print(f"{'tree':<17} {'program':<27} {spawn.header(['floor'])}  output")
for tree in (linux, "/usr/include"):
    # Pairs: a floor variant and our walk doing the same work.
    for floor_args, our_args in ((["--walk-only"], []), ([], ["--read"])):
        cmds = {"floor": ([floor, *floor_args, tree], None), "ours": ([ours, *our_args, tree], None)}
        timings = spawn.alternate(launcher, cmds, int(rounds), out_of)
        names = {"floor": "floor " + (" ".join(floor_args) or "(reads files)"),
                 "ours": "walk_visitors " + (" ".join(our_args) or "(counts)")}
        for tool in cmds:
            output = open(out_of(tool)).read().strip()
            print(f"{os.path.basename(tree):<17} {names[tool]:<27} {spawn.columns(timings, tool, ['floor'])}  {output}",
                  flush=True)
PY
