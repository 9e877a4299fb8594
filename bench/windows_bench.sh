#!/usr/bin/env bash
# Our Windows build under Wine against a do-nothing Win32 walker built the
# same way (bench/floor_windows.cpp: four threads, the default pruning, no
# file opened), over the Linux sources and /usr/include reached through
# Wine's Z: drive. Under Wine there is no speed to aim for (Wine's own walk
# runs several times slower than a native one); the table is a baseline for
# the next Windows machine, where the same programs can be timed natively.
# Floors: "find" lists each directory with FindFirstFileExW on its whole
# path, "nt" with NtQueryDirectoryFile on a handle opened relative to its
# parent's, as our walk does; shown beside them, "floor --read", which also
# opens and reads every file of at most 4 MiB, as a search must. Workloads: glob of a name nothing has (the
# walk alone), glob of every file (the walk and a reply of every path),
# grep of a word nothing holds (every file of at most 4 MiB read too).
# Every program starts through tools/wine_run.sh with the build's wineserver
# kept up; alternating rounds; medians and ratios to both floors.
#
# Usage: bench/windows_bench.sh [build-dir]   (default: build-bench-mingw,
#        configured here: Release, the mingw toolchain, the benchmark floor)
# Environment: ROUNDS (default 5), TREES (default "linux include").
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build-bench-mingw}
rounds=${ROUNDS:-5}
cache=${HOME}/.cache/vorasek-bench
linux=${cache}/linux-source-6.1

if [[ ! -d "$linux" ]]; then
  [[ -f /usr/src/linux-source-6.1.tar.xz ]] || apt-get install -y -qq linux-source-6.1 >/dev/null
  mkdir -p "$cache"
  tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$cache"
fi
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIDECAR_TESTS=OFF -DSIDECAR_BENCH=ON \
    -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake >/dev/null
fi
ninja -C "$build" -j"${JOBS:-8}" vorasek-search-sidecar floor_windows >/dev/null
tools/wine_run.sh --start "$build"
trap 'tools/wine_run.sh --stop "$build"' EXIT

python3 - "$repo" "$build" "$rounds" "$linux" "${TREES:-linux include}" <<'PY' | tee "$build/windows_bench.txt"
import json, os, statistics, subprocess, sys, tempfile, time

repo, build, rounds, linux, trees = sys.argv[1:6]
rounds = int(rounds)
trees = {k: v for k, v in {"linux": linux, "include": "/usr/include"}.items() if k in trees.split()}
run = [f"{repo}/tools/wine_run.sh"]
sidecar = f"{repo}/{build}/src/vorasek-search-sidecar.exe"
floor = f"{repo}/{build}/bench/floor_windows.exe"
env = dict(os.environ, WINEPREFIX=f"{repo}/{build}/wine-prefix")
HUGE = 10**15
work = tempfile.mkdtemp()

def windows_path(path):
    return "Z:" + path.replace("/", "\\")

def timed(argv, stdin_path, out_path):
    with open(stdin_path or os.devnull, "rb") as stdin, open(out_path, "wb") as out:
        start = time.perf_counter()
        subprocess.run(argv, stdin=stdin, stdout=out, stderr=subprocess.DEVNULL, env=env, check=False)
        return time.perf_counter() - start

def request(tree, op, pattern):
    path = f"{work}/{op}-{abs(hash(pattern))}.json"
    with open(path, "w") as f:
        json.dump({"op": op, "root": tree, "path": tree, "pattern": pattern,
                   "max_results": HUGE, "max_visited": HUGE, "walltime_ms": HUGE}, f)
    return path

def summary(tool, out_path):
    text = open(out_path, "rb").read().decode("utf-8", "replace").strip()
    if tool.startswith("floor"):
        return text
    reply = json.loads(text)
    if not reply["ok"]:
        return "error: " + reply["error"]["message"]
    results = len(reply["paths"]) + len(reply["matches"])
    return f"visited {reply['visited']} pruned {reply['dirs_pruned']} results {results}"

wine = subprocess.run(["/usr/lib/wine/wine64", "--version"], capture_output=True, text=True).stdout.strip()
print(f"{wine}, {os.cpu_count()} CPUs (shared), {rounds} alternating rounds, medians")
for name, tree in trees.items():
    win_tree = windows_path(tree)
    print(f"# {name}: {win_tree}")
    print(f"{'workload':<22} {'program':<14} {'median s':>9} {'/find':>7} {'/nt':>7} {'/read':>7}  output")
    workloads = [("glob no match", request(win_tree, "glob", "**/*.zqxj")),
                 ("glob every file", request(win_tree, "glob", "**")),
                 ("grep no match", request(win_tree, "grep", "zqxjzqxj"))]
    programs = {"floor find": (run + [floor, win_tree], None), "floor nt": (run + [floor, "--nt", win_tree], None),
                "floor read": (run + [floor, "--read", win_tree], None)}
    for label, req in workloads:
        programs[label] = (run + [sidecar], req)
    times = {tool: [] for tool in programs}
    for _ in range(rounds):
        for tool, (argv, stdin) in programs.items():
            times[tool].append(timed(argv, stdin, f"{work}/out.{tool.replace(' ', '_')}"))
    medians = {tool: statistics.median(t) for tool, t in times.items()}
    for tool in programs:
        program = {"floor find": "floor_windows", "floor nt": "floor --nt", "floor read": "floor --read"}.get(tool, "sidecar")
        label = {"floor find": "walk only", "floor nt": "walk only", "floor read": "walk, read all"}.get(tool, tool)
        print(f"{label:<22} {program:<14} {medians[tool]:9.3f} {medians[tool] / medians['floor find']:7.2f} "
              f"{medians[tool] / medians['floor nt']:7.2f} {medians[tool] / medians['floor read']:7.2f}  "
              f"{summary(tool, f'{work}/out.' + tool.replace(' ', '_'))}", flush=True)
PY
