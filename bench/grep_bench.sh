#!/usr/bin/env bash
# Whole-tree "grep" searches with every budget lifted, against GNU grep,
# ugrep and the floor program (walk + read every file, four threads), over
# the Linux sources and /usr/include. Alternating rounds; medians and ratios
# to the floor; peak RSS from one extra run of each command. Every command
# writes its output to a file, so terminal speed plays no part.
#
# Usage: bench/grep_bench.sh [build-dir]   (default: build-bench, configured
#        here as Release with the benchmark programs)
# Environment: ROUNDS (default 5), TREES (default "linux include"),
#              WORKLOADS (names, default all), TOOLS (default "floor sidecar grep ugrep").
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
ninja -C "$build" -j2 src/vorasek-search-sidecar bench/floor >/dev/null
sidecar=$repo/$build/src/vorasek-search-sidecar
floor=$repo/$build/bench/floor

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$rounds" "$sidecar" "$floor" "$linux" "${TREES:-linux include}" "${WORKLOADS:-}" "${TOOLS:-floor sidecar grep ugrep}" <<'PY'
import json, os, re, statistics, subprocess, sys, time

work, rounds, sidecar, floor, linux, trees, only, tools = sys.argv[1:9]
tools = tools.split()
rounds = int(rounds)
trees = {k: v for k, v in {"linux": linux, "include": "/usr/include"}.items() if k in trees.split()}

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
        "grep": (["grep", "-r", "-I", "-n", *excl, *grep_args, tree], None),
        "ugrep": (["ugrep", "-r", "-p", "-.", "-I", "-n", "--color=never", *excl, *ugrep_args, tree], None),
    }
    return {t: every[t] for t in every if t in tools}

ENV = dict(os.environ, LC_ALL="C.UTF-8")

def run(argv, stdin_path, out_path, timed=True):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        subprocess.run(argv, stdin=stdin, stdout=out, stderr=subprocess.DEVNULL, env=ENV)
        return time.perf_counter() - start

def peak_rss_kib(argv, stdin_path):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    p = subprocess.run(["/usr/bin/time", "-v", *argv], stdin=stdin, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, env=ENV, text=True, errors="replace")
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr)
    return int(m.group(1)) if m else -1

def count(tool, out_path):
    if tool == "floor":
        return "-"
    if tool == "sidecar":
        reply = json.load(open(out_path, encoding="utf-8", errors="replace"))
        n = len(reply["matches"])
        return f"{n}" + (f" ({reply['truncated_reason']})" if reply.get("truncated_reason") else "")
    with open(out_path, "rb") as f:
        return str(sum(1 for _ in f))

def bench(label, cmds):
    times = {t: [] for t in cmds}
    for t, (argv, stdin) in cmds.items():  # warm-up: page cache, branch predictors
        run(argv, stdin, f"{work}/out.{t}")
    for r in range(rounds):
        order = list(cmds) if r % 2 == 0 else list(reversed(cmds))
        for t in order:
            argv, stdin = cmds[t]
            times[t].append(run(argv, stdin, f"{work}/out.{t}"))
    floor_median = statistics.median(times["floor"]) if "floor" in times else None
    for t, (argv, stdin) in cmds.items():
        med = statistics.median(times[t])
        ratio = f"{med / floor_median:6.2f}x" if floor_median else "   -"
        rss = peak_rss_kib(argv, stdin)
        print(f"{label:<22} {t:<8} {med*1000:9.1f} ms  {ratio}  {rss/1024:7.1f} MiB  lines {count(t, f'{work}/out.{t}')}",
              flush=True)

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
    print(f"{'workload':<22} {'tool':<8} {'median':>12}  {'/floor':>7}  {'peak RSS':>11}  output")
    for name, pattern, grep_args, ugrep_args in WORKLOADS:
        bench(f"{tree_name}:{name}", commands(tree, name, pattern, grep_args, ugrep_args))
    # The request a host sends by default: budgets as they come.
    req = f"{work}/default.json"
    with open(req, "w") as f:
        f.write(request(tree, "PM_RESUME", lifted=False))
    bench(f"{tree_name}:default-budgets", {"floor": ([floor, tree], None), "sidecar": ([sidecar], req)})
PY
