#!/usr/bin/env bash
# A synthetic tree of 1,000,000 small files (1,000 directories of 1,000
# one-line files, made once under ~/.cache/vorasek-bench/million): "glob"
# `**/*.c` against fd, and "grep" of a rare literal against GNU grep, every
# budget lifted. Alternating rounds; medians, ratios and peak RSS. Warm by
# default; COLD=1 drops the page cache (as root) before every run, which is
# the first search after a workspace is opened.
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
ninja -C "$build" -j2 vorasek-search-sidecar >/dev/null
sidecar=$repo/$build/src/vorasek-search-sidecar

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$rounds" "$cold" "$sidecar" "$tree" "${FD_THREADS:-}" "${BASELINE:-}" <<'PY'
import json, os, statistics, subprocess, sys, time

work, rounds, cold, sidecar, tree, fd_threads, baseline = sys.argv[1:8]
rounds, cold = int(rounds), cold == "1"
HUGE = 10**15

def request(op, pattern):
    return json.dumps({"op": op, "root": tree, "path": tree, "pattern": pattern, "max_results": HUGE,
                       "max_visited": HUGE, "walltime_ms": HUGE})

fd = ["fdfind", "-uu", "-t", "f", "-g", "*.c"] + (["-j", fd_threads] if fd_threads else []) + [".", tree]
COMMANDS = [
    ("glob **/*.c", "sidecar", [sidecar], request("glob", "**/*.c")),
    ("glob **/*.c", "fd", fd, None),
    ("grep rare literal", "sidecar", [sidecar], request("grep", "needle_500_500")),
    ("grep rare literal", "GNU grep", ["grep", "-r", "-n", "needle_500_500", tree], None),
    ("grep rare literal", "ugrep", ["ugrep", "-r", "-n", "needle_500_500", tree], None),
]
if baseline:
    COMMANDS[1:1] = [("glob **/*.c", "baseline", [baseline], request("glob", "**/*.c"))]
    COMMANDS[4:4] = [("grep rare literal", "baseline", [baseline], request("grep", "needle_500_500"))]

def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")

def run(argv, stdin):
    if cold:
        drop_caches()
    out = os.path.join(work, "out")
    start = time.perf_counter()
    with open(out, "w") as sink:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", os.path.join(work, "rss")] + argv,
                       input=stdin.encode() if stdin else None, stdout=sink, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    with open(os.path.join(work, "rss")) as f:
        rss = int(f.read().split()[-1])
    return elapsed, rss, os.path.getsize(out)

times = {i: [] for i in range(len(COMMANDS))}
rss = {}
sizes = {}
for _ in range(rounds):
    for i, (_, _, argv, stdin) in enumerate(COMMANDS):
        t, r, size = run(argv, stdin)
        times[i].append(t)
        rss[i] = max(rss.get(i, 0), r)
        sizes[i] = size

print(f"1,000,000 files, {'cold' if cold else 'warm'}, {rounds} rounds, medians")
print("| workload | tool | time | time per million entries | peak RSS | output bytes |")
print("|---|---|---|---|---|---|")
for i, (workload, tool, _, _) in enumerate(COMMANDS):
    median = statistics.median(times[i])
    print(f"| {workload} | {tool} | {median:.2f} s | {median / 1.001:.2f} s | {rss[i] // 1024} MiB | {sizes[i]} |")
PY
