#!/usr/bin/env bash
# The reading floor (bench/floor) against the same walk with its opens,
# reads and closes batched through a submission ring (bench/uring_floor, in
# its modes), over the Linux sources, /usr/include and the 1,000,000-file
# tree. Every command is started the way a host starts us (bench/launch,
# a 64-slot descriptor table); alternating rounds; medians of wall time,
# CPU time (user + system) and CPUs used, and their ratios to the floor.
# Every run's "entries files bytes" line is checked against the floor's.
# The tools (TOOLS picks some): floor; uring_floor in its modes (fixed,
# unlinked, plain: through the ring; sync and floor-calls: plain calls);
# "+own" with a descriptor table per thread; "+sum" with the checksum;
# "refused" with the ring refused; and a few measured apart (see TOOLS).
# COLD=1 drops the page cache (as root) before every run and times only the
# million-file tree unless TREES says otherwise.
#
# Usage: bench/uring_floor.sh [build-dir]   (default: build-bench)
# Environment: ROUNDS (default 11), COLD (0 or 1), TREES (default
#              "linux include million"; "small" is this repository's src/), TOOLS (names from the table in the
#              script; default the set named DEFAULT there).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build-bench}
rounds=${ROUNDS:-11}
cold=${COLD:-0}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vorasek-bench
linux=${cache}/linux-source-6.1
million=${HOME}/.cache/vorasek-bench/million
default_trees="linux include million"
[[ "$cold" == 1 ]] && default_trees="million"
trees=${TREES:-$default_trees}

# The other scripts make the trees.
[[ " $trees " != *" linux "* || -d "$linux" ]] || bench/walk_bench.sh "$build" >/dev/null
[[ " $trees " != *" million "* || -f "$million/.complete" ]] || ROUNDS=1 bench/million_files.sh "$build" >/dev/null

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIDECAR_BENCH=ON -DSIDECAR_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 bench/floor bench/uring_floor bench/launch >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$rounds" "$cold" "$repo/$build/bench" "$linux" "$million" "$trees" "${TOOLS:-}" \
  "$repo/bench" <<'PY'
import os, statistics, subprocess, sys

work, rounds, cold, bin_dir, linux, million, trees, only, bench_dir = sys.argv[1:10]
sys.path.insert(0, bench_dir)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import spawn

rounds, cold = int(rounds), cold == "1"
launcher = spawn.Launcher(f"{bin_dir}/launch", work)
floor, uring = f"{bin_dir}/floor", f"{bin_dir}/uring_floor"
TOOLS = {
    "floor": [floor],
    "floor-calls": [uring, "--mode", "floor"],
    "floor+own": [uring, "--mode", "floor", "--own-table"],
    "sync": [uring, "--mode", "sync"],
    "sync+own": [uring, "--mode", "sync", "--own-table"],
    "sync+stat": [uring, "--mode", "sync", "--stat"],
    "sync+stat+own": [uring, "--mode", "sync", "--stat", "--own-table"],
    "fixed": [uring, "--mode", "fixed"],
    "fixed+own": [uring, "--mode", "fixed", "--own-table"],
    "unlinked": [uring, "--mode", "fixed", "--unlinked"],
    "plain": [uring, "--mode", "plain"],
    "fixed+sum": [uring, "--mode", "fixed", "--sum"],
    "sync+sum": [uring, "--mode", "sync", "--sum"],
    "refused": [uring, "--refuse-ring"],
    # Measured apart: not in the default set.
    "fixed+huge": [uring, "--mode", "fixed", "--huge"],
    "fixed+regbuf": [uring, "--mode", "fixed", "--fixed-buffers"],
    "fixed+coop": [uring, "--mode", "fixed", "--setup", "coop"],
    "plain-nopresize": [uring, "--mode", "plain", "--no-presize"],
    "plain-nopresize+own": [uring, "--mode", "plain", "--no-presize", "--own-table"],
    "plain+own": [uring, "--mode", "plain", "--own-table"],
    "fixed+1worker": [uring, "--mode", "fixed", "--ring-workers", "1"],
    "plain+1worker": [uring, "--mode", "plain", "--ring-workers", "1"],
}
DEFAULT = ["floor", "floor-calls", "floor+own", "sync+stat", "sync+stat+own", "sync", "sync+own", "fixed", "fixed+own", "unlinked", "plain",
           "fixed+sum", "sync+sum", "refused"]
TOOLS = {k: TOOLS[k] for k in (only.split() if only else DEFAULT)}
# "small": this repository's own sources, a tree of a few hundred files.
paths = {"linux": linux, "include": "/usr/include", "million": million, "small": os.path.join(bench_dir, "..", "src")}

def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")

def out_of(tool):
    return f"{work}/out.{tool}"

print(spawn.machine_line())
print(f"# every command started through bench/launch from a {launcher.table_size(spawn.HOST)}-slot descriptor "
      f"table; {'cold: page cache dropped before every run' if cold else 'warm'}; {rounds} alternating rounds")
for tree_name in trees.split():
    tree = paths[tree_name]
    runs = {t: [] for t in TOOLS}
    if not cold:
        for tool, argv in TOOLS.items():
            launcher.run(spawn.HOST, [*argv, tree], None, out_of(tool))
    order = list(TOOLS)
    counts = {}
    notes = {}
    for r in range(rounds):
        for tool in (order if r % 2 == 0 else reversed(order)):
            if cold:
                drop_caches()
            run = launcher.run(spawn.HOST, [*TOOLS[tool], tree], None, out_of(tool))
            if run.status != 0:
                raise SystemExit(f"{tool} failed on {tree}: status {run.status}")
            runs[tool].append(run)
            lines = open(out_of(tool)).read().splitlines()
            counts.setdefault(tool, set()).add(lines[0])
            if len(lines) > 1:
                notes.setdefault(tool, []).append(lines[1])
    ref = "floor" if "floor" in TOOLS else None
    wall = {t: statistics.median(x.wall for x in runs[t]) for t in TOOLS}
    cpu = {t: statistics.median(x.cpu for x in runs[t]) for t in TOOLS}
    print(f"# {tree_name}: {tree}: {sorted(set().union(*counts.values()))}")
    if len(set().union(*counts.values())) != 1:
        print("#   COUNTS DIFFER: " + "; ".join(f"{t}: {sorted(c)}" for t, c in counts.items()))
    print(f"{'tree':<8} {'tool':<20} {'wall ms':>9} {'/floor':>7} {'CPU ms':>9} {'/floor':>7} {'CPUs':>5}  "
          f"{'min wall':>8} {'max wall':>8}  last run's note")
    for t in TOOLS:
        cpus = statistics.median(x.cpu / x.wall for x in runs[t])
        rw = f"{wall[t] / wall[ref]:6.2f}x" if ref else "-"
        rc = f"{cpu[t] / cpu[ref]:6.2f}x" if ref else "-"
        note = notes.get(t, [""])[-1]
        workers = sorted({n.split("ring-workers ")[1].split()[0] for n in notes.get(t, []) if "ring-workers" in n})
        print(f"{tree_name:<8} {t:<20} {wall[t] * 1000:9.1f} {rw:>7} {cpu[t] * 1000:9.1f} {rc:>7} {cpus:5.2f}  "
              f"{min(x.wall for x in runs[t]) * 1000:8.1f} {max(x.wall for x in runs[t]) * 1000:8.1f}  "
              f"{note}" + (f" (ring workers seen: {','.join(workers)})" if len(workers) > 1 else ""), flush=True)
PY
