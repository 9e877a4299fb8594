#!/usr/bin/env bash
# Process-level comparison on one file at a time: GNU grep -c and ugrep -c
# against our binary answering a grep request for that file, on the 4 MiB
# texts that bench/regex_bench.cpp searches (written to a temporary
# directory by regex_bench --write-texts). Alternating runs; medians in
# milliseconds. Every command writes its output to a file.
#
# Usage: bench/regex_vs_grep.sh [build-dir]   (default: build-rperf)
# Environment: ROUNDS (default 9); BEFORE, another binary of ours to time
# alongside (an older build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rperf}
rounds=${ROUNDS:-9}

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIDECAR_BENCH=ON >/dev/null
fi
command -v ugrep >/dev/null || apt-get install -y -qq ugrep >/dev/null
ninja -C "$build" -j2 src/vorasek-search-sidecar bench/regex_bench >/dev/null
sidecar=$(pwd)/$build/src/vorasek-search-sidecar

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/texts"
"$build/bench/regex_bench" --write-texts="$work/texts"

python3 - "$work" "$rounds" "$sidecar" "${BEFORE:-}" <<'PY'
import json, os, statistics, subprocess, sys, time

work, rounds, sidecar, before = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
texts = f"{work}/texts"
HUGE = 10**15

# (file, our pattern, GNU grep arguments); ugrep takes the same ones but -P
# (its own engine reads \p{...} without it).
WORKLOADS = [
    ("linux-case-fold", "(?i)pm_resume", ["-i", "-e", "pm_resume"]),
    ("linux-alternation", "ERR_PTR|EXPORT_SYMBOL_GPL|spin_lock_irqsave|kmalloc_array|dev_err_probe",
     ["-E", "-e", "ERR_PTR|EXPORT_SYMBOL_GPL|spin_lock_irqsave|kmalloc_array|dev_err_probe"]),
    ("linux-word-suffix", r"\w+_resume\(", ["-E", "-e", r"\w+_resume\("]),
    ("linux-upper-digits", "[A-Z]{2,}_[0-9]+", ["-E", "-e", "[A-Z]{2,}_[0-9]+"]),
    ("linux-greek", r"\p{Greek}", ["-P", "-e", r"\p{Greek}"]),
    ("linux", r"\w+_resume\(", ["-E", "-e", r"\w+_resume\("]),
    ("linux", "[A-Z]{2,}_[0-9]+", ["-E", "-e", "[A-Z]{2,}_[0-9]+"]),
    ("headers", "pm_resume_quiesce", ["-F", "-e", "pm_resume_quiesce"]),
    ("headers", "(?i)pm_resume_quiesce", ["-i", "-e", "pm_resume_quiesce"]),
    ("headers", "quiesce_all|pm_resume_x|xyzzy_frob|hibernate_now|zorkmid",
     ["-E", "-e", "quiesce_all|pm_resume_x|xyzzy_frob|hibernate_now|zorkmid"]),
    ("no-literal-classes", "[A-Z]{2,}_[0-9]+", ["-E", "-e", "[A-Z]{2,}_[0-9]+"]),
    ("headers", r"\w+_resume\b", ["-E", "-e", r"\w+_resume\b"]),
    # Every line matches, and the last has no line feed, so the whole-file
    # test passes; about 8,000 automaton states.
    ("binary-lines", "[01]*1[01]{12}$", ["-E", "-e", "[01]*1[01]{12}$"]),
]

ENV = dict(os.environ, LC_ALL="C.UTF-8")

def run(argv, stdin_path, out_path):
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        subprocess.run(argv, stdin=stdin, stdout=out, stderr=subprocess.DEVNULL, env=ENV)
        return time.perf_counter() - start

names = ["grep", "ugrep", "ours"] + (["before"] if before else [])
print(f"{'file':<20} {'pattern':<34} " + " ".join(f"{t + ' ms':>9}" for t in names) +
      f" {'ours/grep':>9} {'ours/ugrep':>10}  lines " + "/".join(names))
for i, (name, pattern, grep_args) in enumerate(WORKLOADS):
    path = f"{texts}/{name}.txt"
    req = f"{work}/req{i}.json"
    with open(req, "w") as f:
        json.dump({"op": "grep", "root": texts, "path": path, "pattern": pattern,
                   "max_results": HUGE, "max_visited": HUGE, "walltime_ms": HUGE}, f)
    ugrep_args = [a for a in grep_args if a != "-P"]
    cmds = {"grep": (["grep", "-c", *grep_args, path], None),
            "ugrep": (["ugrep", "-c", *ugrep_args, path], None), "ours": ([sidecar], req)}
    if before:
        cmds["before"] = ([before], req)
    times = {t: [] for t in cmds}
    for t, (argv, stdin) in cmds.items():  # warm-up
        run(argv, stdin, f"{work}/out.{t}")
    for r in range(rounds):
        for t in (cmds if r % 2 == 0 else reversed(list(cmds))):
            argv, stdin = cmds[t]
            times[t].append(run(argv, stdin, f"{work}/out.{t}"))
    lines = {t: open(f"{work}/out.{t}").read().strip() for t in ("grep", "ugrep")}
    for t in names[2:]:
        lines[t] = str(len(json.load(open(f"{work}/out.{t}", encoding="utf-8", errors="replace"))["matches"]))
    ms = {t: statistics.median(times[t]) * 1000 for t in names}
    shown = pattern if len(pattern) <= 34 else pattern[:31] + "..."
    print(f"{name:<20} {shown:<34} " + " ".join(f"{ms[t]:9.1f}" for t in names) +
          f" {ms['ours'] / ms['grep']:8.2f}x {ms['ours'] / ms['ugrep']:9.2f}x  " + "/".join(lines[t] for t in names),
          flush=True)
PY
