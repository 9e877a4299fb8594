#!/usr/bin/env bash
# Whole-tree "grep" searches with every budget lifted, against GNU grep,
# ugrep and the floor program (walk + read every file, four threads), over
# the Linux sources and /usr/include. Every command is started the way a
# host starts us and the old way (see bench/spawn.py); alternating rounds;
# medians, ratios to the floor and CPUs used for each start; peak RSS, the
# most of any run. Every command writes its output to a file, so terminal
# speed plays no part.
#
# Usage: bench/grep_bench.sh [build-dir]   (default: build-bench, configured
#        here as Release with the benchmark programs)
# Environment: ROUNDS (default 5), TREES (default "linux include"),
#              WORKLOADS (names, default all), TOOLS (default "floor sidecar grep ugrep ugrep-j4"),
#              BASELINE (another build's binary, timed alongside as "before").
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build-bench}
rounds=${ROUNDS:-5}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vorasek-bench
linux=${cache}/linux-source-6.1

# bench/walk_bench.sh unpacks the Linux tree there (and builds the floor).
[[ -d "$linux" ]] || bench/walk_bench.sh "$build" >/dev/null
command -v ugrep >/dev/null || apt-get install -y -qq ugrep >/dev/null

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIDECAR_BENCH=ON -DSIDECAR_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 src/vorasek-search-sidecar bench/floor bench/launch >/dev/null
sidecar=$repo/$build/src/vorasek-search-sidecar
floor=$repo/$build/bench/floor
launch=$repo/$build/bench/launch

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$rounds" "$sidecar" "$floor" "$launch" "$linux" "${TREES:-linux include}" "${WORKLOADS:-}" \
  "${TOOLS:-floor sidecar grep ugrep ugrep-j4}" "$repo/bench" "${BASELINE:-}" <<'PY'
import json, os, sys

work, rounds, sidecar, floor, launch, linux, trees, only, tools, bench_dir, baseline = sys.argv[1:12]
sys.path.insert(0, bench_dir)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import spawn

tools = tools.split() + (["before"] if baseline else [])
rounds = int(rounds)
trees = {k: v for k, v in {"linux": linux, "include": "/usr/include"}.items() if k in trees.split()}
launcher = spawn.Launcher(launch, work, env=dict(os.environ, LC_ALL="C.UTF-8"))

# The sidecar's built-in pruned directory names, passed to the peers too.
EXCLUDED = [".git", ".hg", ".svn", "node_modules", ".venv", "venv", "env", "__pycache__",
            ".pytest_cache", ".mypy_cache", ".ruff_cache", "target", "dist", "build", ".cache",
            "history", "tmp", "daemons", ".notification"]
HUGE = 10**15
BIG_EXCLUDES = []
MAX_FILE = 4194304

# name: (sidecar pattern, GNU grep arguments, ugrep arguments)
WORKLOADS = [
    ("literal", "PM_RESUME", ["-F", "-e", "PM_RESUME"], ["-F", "-e", "PM_RESUME"]),
    ("no-match", "zqxjkvorasek", ["-F", "-e", "zqxjkvorasek"], ["-F", "-e", "zqxjkvorasek"]),
    ("case-fold", "(?i)pm_resume", ["-i", "-e", "pm_resume"], ["-i", "-e", "pm_resume"]),
    ("word-suffix", r"\w+_resume\(", ["-E", "-e", r"\w+_resume\("], ["-E", "-e", r"\w+_resume\("]),
    ("greek", r"\p{Greek}", ["-P", "-e", r"\p{Greek}"], ["-e", r"\p{Greek}"]),
    ("alternation", "ERR_PTR|EXPORT_SYMBOL_GPL|spin_lock_irqsave|kmalloc_array|dev_err_probe",
     ["-E", "-e", "ERR_PTR|EXPORT_SYMBOL_GPL|spin_lock_irqsave|kmalloc_array|dev_err_probe"],
     ["-E", "-e", "ERR_PTR|EXPORT_SYMBOL_GPL|spin_lock_irqsave|kmalloc_array|dev_err_probe"]),
    ("common-word", "return", ["-F", "-e", "return"], ["-F", "-e", "return"]),
    ("line-anchor", "(?m)^#include", ["-e", "^#include"], ["-e", "^#include"]),
    ("class-repeat", "[A-Z]{2,}_[0-9]+", ["-E", "-e", "[A-Z]{2,}_[0-9]+"], ["-E", "-e", "[A-Z]{2,}_[0-9]+"]),
]
if only:
    WORKLOADS = [w for w in WORKLOADS if w[0] in only.split()]

def request(tree, pattern, lifted=True):
    r = {"op": "grep", "root": tree, "path": tree, "pattern": pattern}
    if lifted:
        r.update(max_results=HUGE, max_visited=HUGE, walltime_ms=HUGE)
    return json.dumps(r)

def commands(tree, name, pattern, grep_args, ugrep_args):
    excl = [f"--exclude-dir={d}" for d in EXCLUDED] + BIG_EXCLUDES
    req = f"{work}/{name}.json"
    with open(req, "w") as f:
        f.write(request(tree, pattern))
    every = {
        "floor": ([floor, tree], None),
        "sidecar": ([sidecar], req),
        "before": ([baseline], req),
        "grep": (["grep", "-r", "-I", "-n", *excl, *grep_args, tree], None),
        "ugrep": (["ugrep", "-r", "-p", "-.", "-I", "-n", "--color=never", *excl, *ugrep_args, tree], None),
        # The same given our four threads.
        "ugrep-j4": (["ugrep", "-J4", "-r", "-p", "-.", "-I", "-n", "--color=never", *excl, *ugrep_args, tree],
                     None),
    }
    return {t: every[t] for t in every if t in tools}

def out_of(tool):
    return f"{work}/out.{tool}"

def count(tool):
    out_path = out_of(tool)
    if tool == "floor":
        return "-"
    if tool in ("sidecar", "before"):
        reply = json.load(open(out_path, encoding="utf-8", errors="replace"))
        n = len(reply["matches"])
        return f"{n}" + (f" ({reply['truncated_reason']})" if reply.get("truncated_reason") else "")
    with open(out_path, "rb") as f:
        return str(sum(1 for _ in f))

REFS = ["floor"] if "floor" in tools else []

def bench(label, cmds):
    timings = spawn.alternate(launcher, cmds, rounds, out_of)
    for t in cmds:
        print(f"{label:<24} {t:<9} {spawn.columns(timings, t, REFS)}  {timings.rss_kib(t) / 1024:7.1f} MiB  "
              f"lines {count(t)}", flush=True)

print(spawn.machine_line())
print(launcher.check())
for tree_name, tree in trees.items():
    # Files above the sidecar's size limit go to the peers as --exclude of
    # their base names, so every tool searches the same files; a name that
    # also belongs to a smaller file would exclude that too, so it is shown.
    big, small_names = set(), set()
    for dp, dn, fn in os.walk(tree):
        dn[:] = [d for d in dn if d not in EXCLUDED]
        for f in fn:
            st = os.lstat(os.path.join(dp, f))
            if (st.st_mode & 0o170000) == 0o100000:
                (big if st.st_size > MAX_FILE else small_names).add(f)
    clashes = big & small_names
    print(f"# {tree_name}: {tree}: {len(big)} names above {MAX_FILE} bytes excluded from the peers"
          + (f"; also excluding smaller files of the names {sorted(clashes)}" if clashes else ""))
    BIG_EXCLUDES = [f"--exclude={n}" for n in sorted(big)]
    print(f"{'workload':<24} {'tool':<9} {spawn.header(REFS)}  {'peak RSS':>11}  output", flush=True)
    for name, pattern, grep_args, ugrep_args in WORKLOADS:
        bench(f"{tree_name}:{name}", commands(tree, name, pattern, grep_args, ugrep_args))
    # The request a host sends by default: budgets as they come.
    req = f"{work}/default.json"
    with open(req, "w") as f:
        f.write(request(tree, "PM_RESUME", lifted=False))
    default = {"floor": ([floor, tree], None), "sidecar": ([sidecar], req)}
    bench(f"{tree_name}:default-budgets", {t: c for t, c in default.items() if t in tools})
PY
