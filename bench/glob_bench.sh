#!/usr/bin/env bash
# Whole-tree "glob" searches with every budget lifted, against the walk-only
# floor program (four threads, default pruning, no file opened) and fd
# (Debian's fd-find: fdfind -uu -t f, the same directories excluded, four
# threads), over the Linux sources and /usr/include. Alternating rounds;
# medians and ratios to the floor. Every command writes its output to a
# file, so terminal speed plays no part; the table goes to stdout and to
# $build/glob_bench.txt.
#
# Usage: bench/glob_bench.sh [build-dir]   (default: build-bench, configured
#        here as Release with the benchmark programs)
# Environment: ROUNDS (default 7), TREES (default "linux include").
#
# fd is given the nearest search of its own kind, not the same one: its
# globs see only the file name unless --full-path is given, and its -E also
# drops files of an excluded name. The "paths" column shows how far the
# answers agree.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build-bench}
rounds=${ROUNDS:-7}
cache=${HOME}/.cache/vorasek-bench
linux=${cache}/linux-source-6.1

if [[ ! -d "$linux" ]]; then
  [[ -f /usr/src/linux-source-6.1.tar.xz ]] || apt-get install -y -qq linux-source-6.1 >/dev/null
  mkdir -p "$cache"
  tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$cache"
fi
command -v fdfind >/dev/null || apt-get install -y -qq fd-find >/dev/null

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIDECAR_BENCH=ON -DSIDECAR_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 vorasek-search-sidecar floor >/dev/null
sidecar=$repo/$build/src/vorasek-search-sidecar
floor=$repo/$build/bench/floor

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$rounds" "$sidecar" "$floor" "$linux" "${TREES:-linux include}" <<'PY' | tee "$build/glob_bench.txt"
import json, os, re, statistics, subprocess, sys, time

work, rounds, sidecar, floor, linux, trees = sys.argv[1:7]
rounds = int(rounds)
trees = {k: v for k, v in {"linux": linux, "include": "/usr/include"}.items() if k in trees.split()}

# The sidecar's built-in pruned directory names, passed to fd too.
EXCLUDED = [".git", ".hg", ".svn", "node_modules", ".venv", "venv", "env", "__pycache__",
            ".pytest_cache", ".mypy_cache", ".ruff_cache", "target", "dist", "build", ".cache",
            "history", "tmp", "daemons", ".notification"]
HUGE = 10**15

# name: (sidecar glob, fd arguments before the tree; "{tree}" is replaced by
# the tree, "{tree_re}" by the tree as a regular expression)
WORKLOADS = [
    ("c-files", "**/*.c", ["-g", "*.c"]),
    ("makefiles", "**/Makefile", ["-g", "Makefile"]),
    ("drivers-headers", "drivers/**/*.h", ["--full-path", "-g", "{tree}/drivers/**/*.h"]),
    ("alternates", "{a,b}*", ["--full-path", "^{tree_re}/(a|b)"]),
]

def commands(tree, name, pattern, fd_args):
    req = f"{work}/{name}.json"
    with open(req, "w") as f:
        json.dump({"op": "glob", "root": tree, "path": tree, "pattern": pattern,
                   "max_results": HUGE, "max_visited": HUGE, "walltime_ms": HUGE}, f)
    excl = [a for d in EXCLUDED for a in ("-E", d)]
    # -g only switches fd to globs (else the pattern is a regular
    # expression); the pattern and then the path follow.
    fd_args = [a.replace("{tree_re}", re.escape(tree)).replace("{tree}", tree) for a in fd_args]
    fd = ["fdfind", "-uu", "-t", "f", "-j", "4", *excl, *fd_args, tree]
    return {
        "floor": ([floor, "--walk-only", tree], None),
        "sidecar": ([sidecar], req),
        "fdfind": (fd, None),
    }

def run(argv, stdin_path, out_path):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        subprocess.run(argv, stdin=stdin, stdout=out, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start

def count(tool, out_path):
    if tool == "floor":
        return open(out_path, errors="replace").read().strip()
    if tool == "sidecar":
        reply = json.load(open(out_path, encoding="utf-8", errors="replace"))
        if not reply.get("ok"):
            return "error: " + reply["error"]["message"]
        n = len(reply["paths"])
        return f"{n}" + (f" ({reply['truncated_reason']})" if reply.get("truncated_reason") else "")
    with open(out_path, "rb") as f:
        return str(sum(1 for _ in f))

def bench(label, cmds):
    times = {t: [] for t in cmds}
    for t, (argv, stdin) in cmds.items():  # warm-up: page cache, dentry cache
        run(argv, stdin, f"{work}/out.{t}")
    for r in range(rounds):
        order = list(cmds) if r % 2 == 0 else list(reversed(cmds))
        for t in order:
            argv, stdin = cmds[t]
            times[t].append(run(argv, stdin, f"{work}/out.{t}"))
    floor_median = statistics.median(times["floor"])
    for t in cmds:
        med = statistics.median(times[t])
        print(f"{label:<24} {t:<8} {med*1000:9.1f} ms  {med / floor_median:6.2f}x  paths {count(t, f'{work}/out.{t}')}",
              flush=True)

for tree_name, tree in trees.items():
    print(f"# {tree_name}: {tree}, {rounds} rounds")
    print(f"{'workload':<24} {'tool':<8} {'median':>12}  {'/floor':>7}  output")
    for name, pattern, fd_args in WORKLOADS:
        bench(f"{tree_name}:{name}", commands(tree, name, pattern, fd_args))
PY
