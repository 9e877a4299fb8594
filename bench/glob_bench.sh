#!/usr/bin/env bash
# Whole-tree "glob" searches with every budget lifted, against two floors and
# fd (Debian's fd-find: fdfind -uu -t f, the same directories excluded, four
# threads), over the Linux sources and /usr/include. The floors: bench/floor
# --walk-only (four threads list every directory with the default pruning,
# in no order) and bench/ordered_floor (the same, each listing sorted and
# its entries taken in the canonical order, as our walk keeps it); the
# ordered floor over the plain one is what keeping the order costs itself,
# ours over the ordered floor what we add above that. The "units" row is
# the ordered floor with every slot handed through a unit of 64, as our walk
# hands them to its visitors (--file-units): shown, not a reference. Every
# command is
# started the way a host starts us and the old way (see bench/spawn.py);
# alternating rounds; medians, ratios to both floors, CPUs used. Every
# command writes its output to a file, so terminal speed plays no part; the
# table goes to stdout and to $build/glob_bench.txt.
#
# Usage: bench/glob_bench.sh [build-dir]   (default: build-bench, configured
#        here as Release with the benchmark programs)
# Environment: ROUNDS (default 7), TREES (default "linux include"),
#              BASELINE (another build's binary, timed alongside as "before").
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
ninja -C "$build" -j2 vorasek-search-sidecar floor ordered_floor launch >/dev/null
sidecar=$repo/$build/src/vorasek-search-sidecar
floor=$repo/$build/bench/floor
ordered=$repo/$build/bench/ordered_floor
launch=$repo/$build/bench/launch

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$rounds" "$sidecar" "$floor" "$ordered" "$launch" "$linux" "${TREES:-linux include}" \
  "$repo/bench" "${BASELINE:-}" <<'PY' | tee "$build/glob_bench.txt"
import json, os, re, sys

work, rounds, sidecar, floor, ordered, launch, linux, trees, bench_dir, baseline = sys.argv[1:11]
sys.path.insert(0, bench_dir)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import spawn

rounds = int(rounds)
trees = {k: v for k, v in {"linux": linux, "include": "/usr/include"}.items() if k in trees.split()}
launcher = spawn.Launcher(launch, work)

# The sidecar's built-in pruned directory names, passed to fd too.
EXCLUDED = [".git", ".hg", ".svn", "node_modules", ".venv", "venv", "env", "__pycache__",
            ".pytest_cache", ".mypy_cache", ".ruff_cache", "target", "dist", "build", ".cache",
            "history", "tmp", "daemons", ".notification"]
HUGE = 10**15
REFS = ["floor", "ordered"]

# name: (sidecar glob, fd arguments before the tree; "{tree}" is replaced by
# the tree, "{tree_re}" by the tree as a regular expression)
WORKLOADS = [
    ("c-files", "**/*.c", ["-g", "*.c"]),
    ("no-match", "**/*.zqxj", ["-g", "*.zqxj"]),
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
        "ordered": ([ordered, tree], None),
        "units": ([ordered, "--file-units", tree], None),
        "sidecar": ([sidecar], req),
        **({"before": ([baseline], req)} if baseline else {}),
        "fdfind": (fd, None),
    }

def out_of(tool):
    return f"{work}/out.{tool}"

def count(tool):
    if tool in ("floor", "ordered", "units"):
        return open(out_of(tool), errors="replace").read().strip()
    if tool in ("sidecar", "before"):
        reply = json.load(open(out_of(tool), encoding="utf-8", errors="replace"))
        if not reply.get("ok"):
            return "error: " + reply["error"]["message"]
        n = len(reply["paths"])
        return f"{n}" + (f" ({reply['truncated_reason']})" if reply.get("truncated_reason") else "")
    with open(out_of(tool), "rb") as f:
        return str(sum(1 for _ in f))

print(spawn.machine_line())
print(launcher.check())
for tree_name, tree in trees.items():
    print(f"# {tree_name}: {tree}, {rounds} rounds; /floor: over bench/floor --walk-only, "
          f"/ordered: over bench/ordered_floor")
    print(f"{'workload':<24} {'tool':<8} {spawn.header(REFS)}  output", flush=True)
    for name, pattern, fd_args in WORKLOADS:
        cmds = commands(tree, name, pattern, fd_args)
        timings = spawn.alternate(launcher, cmds, rounds, out_of)
        for tool in cmds:
            print(f"{tree_name + ':' + name:<24} {tool:<8} {spawn.columns(timings, tool, REFS)}  {count(tool)}",
                  flush=True)
PY
