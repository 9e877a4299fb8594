#!/usr/bin/env bash
# A synthetic tree of 1,000,000 small files (1,000 directories of 1,000
# one-line files, made once under ~/.cache/vorasek-bench/million): "glob"
# `**/*.c` against fd and the two walk-only floors (bench/floor --walk-only,
# in no order; bench/ordered_floor, in the canonical order; "units" is the
# latter with --file-units, shown beside them), and "grep" of a
# rare literal against GNU grep, ugrep and the reading floor (bench/floor),
# every budget lifted. Every command is started the way a host starts us
# and the old way (see bench/spawn.py); alternating rounds; medians, ratios
# to the floors, CPUs used, peak RSS. Warm by default; COLD=1 drops the page
# cache (as root) before every run, which is the first search after a
# workspace is opened.
#
# Usage: bench/million_files.sh [build-dir]   (default: build-bench)
# Environment: ROUNDS (default 3), COLD (0 or 1), FD_THREADS (default: fd's own),
#              BASELINE (another build of the sidecar, timed alongside).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build-bench}
rounds=${ROUNDS:-3}
cold=${COLD:-0}
tree=${HOME}/.cache/vorasek-bench/million

command -v fdfind >/dev/null || apt-get install -y -qq fd-find >/dev/null
command -v ugrep >/dev/null || apt-get install -y -qq ugrep >/dev/null
if [[ ! -f "$tree/.complete" ]]; then
  rm -rf "$tree"
  python3 - "$tree" <<'PY'
import os, sys
top = sys.argv[1]
for d in range(1000):
    folder = os.path.join(top, "d%03d" % d)
    os.makedirs(folder)
    for f in range(1000):
        name = "f%03d.%s" % (f, "c" if f % 2 == 0 else "h")
        text = "needle_%d_%d\n" % (d, f) if (d, f) == (500, 500) else "line %d of %d\n" % (f, d)
        with open(os.path.join(folder, name), "w") as out:
            out.write(text)
open(os.path.join(top, ".complete"), "w").close()
PY
fi

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIDECAR_BENCH=ON -DSIDECAR_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 vorasek-search-sidecar floor ordered_floor launch >/dev/null
sidecar=$repo/$build/src/vorasek-search-sidecar
floor=$repo/$build/bench/floor
ordered=$repo/$build/bench/ordered_floor
launch=$repo/$build/bench/launch

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$rounds" "$cold" "$sidecar" "$floor" "$ordered" "$launch" "$tree" "${FD_THREADS:-}" \
  "${BASELINE:-}" "$repo/bench" <<'PY'
import json, os, subprocess, sys

work, rounds, cold, sidecar, floor, ordered, launch, tree, fd_threads, baseline, bench_dir = sys.argv[1:12]
sys.path.insert(0, bench_dir)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import spawn

rounds, cold = int(rounds), cold == "1"
HUGE = 10**15
launcher = spawn.Launcher(launch, work)

def request(op, pattern):
    path = f"{work}/{op}.json"
    with open(path, "w") as f:
        json.dump({"op": op, "root": tree, "path": tree, "pattern": pattern, "max_results": HUGE,
                   "max_visited": HUGE, "walltime_ms": HUGE}, f)
    return path

fd = ["fdfind", "-uu", "-t", "f", "-g", "*.c"] + (["-j", fd_threads] if fd_threads else []) + [".", tree]
glob = request("glob", "**/*.c")
grep = request("grep", "needle_500_500")
# workload: ({tool: (argv, stdin path)}, the floors its ratios are to)
GROUPS = [
    ("glob **/*.c", {"floor": ([floor, "--walk-only", tree], None), "ordered": ([ordered, tree], None),
                     "units": ([ordered, "--file-units", tree], None), "sidecar": ([sidecar], glob),
                     "fd": (fd, None)}, ["floor", "ordered"]),
    ("grep rare literal", {"floor": ([floor, tree], None), "sidecar": ([sidecar], grep),
                           "GNU grep": (["grep", "-r", "-n", "needle_500_500", tree], None),
                           "ugrep": (["ugrep", "-r", "-n", "needle_500_500", tree], None)}, ["floor"]),
]
if baseline:
    GROUPS[0][1]["baseline"] = ([baseline], glob)
    GROUPS[1][1]["baseline"] = ([baseline], grep)

def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")

def out_of(tool):
    return os.path.join(work, "out." + tool.replace(" ", "_"))

print(spawn.machine_line())
print(launcher.check())
print(f"# 1,000,000 files, {'cold' if cold else 'warm'}, {rounds} rounds, medians")
for workload, cmds, refs in GROUPS:
    timings = spawn.alternate(launcher, cmds, rounds, out_of, before=drop_caches if cold else None, warm=not cold)
    print(f"{'workload':<18} {'tool':<9} {spawn.header(refs)}  {'peak RSS':>9}  output bytes")
    for tool in cmds:
        print(f"{workload:<18} {tool:<9} {spawn.columns(timings, tool, refs)}  {timings.rss_kib(tool) // 1024:5d} MiB  "
              f"{os.path.getsize(out_of(tool))}", flush=True)
PY
