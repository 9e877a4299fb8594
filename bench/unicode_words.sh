#!/usr/bin/env bash
# Unicode word boundaries over text of many scripts: our binary answering a
# grep request for one 4 MiB file, against ugrep printing the same lines
# (ugrep -Hn; -P where its own engine's \w differs from ours, -Y where the
# match is empty). The file is generated here from a fixed seed: lines of
# words in Latin, Greek, Cyrillic, Han, Devanagari with combining marks,
# digits of other scripts, emoji and punctuation; an all-ASCII file of the
# same size holds the control pattern. Alternating runs; medians in
# milliseconds, wall and CPU; the selected line counts must agree.
#
# Usage: bench/unicode_words.sh [build-dir]   (default: build-rperf)
# Environment: ROUNDS (default 9); BEFORE, another binary of ours to time
# alongside (an older build).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rperf}
rounds=${ROUNDS:-9}

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" -j2 src/vorasek-search-sidecar >/dev/null
sidecar=$(pwd)/$build/src/vorasek-search-sidecar

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/texts"

python3 - "$work" "$rounds" "$sidecar" "${BEFORE:-}" <<'PY'
import json, os, random, resource, statistics, subprocess, sys, time

work, rounds, sidecar, before = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
texts = f"{work}/texts"
HUGE = 10**15
SIZE = 4 << 20

def words(alphabet, lo, hi, rng):
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(lo, hi)))

def mixed_token(rng):
    k = rng.random()
    if k < 0.30: return words("abcdefghijklmnopqrstuvwxyz", 2, 9, rng)
    if k < 0.40: return words("abcdefghijklmnopqrstuvwxyzéèàüößçñ", 2, 9, rng)
    if k < 0.52: return words("αβγδεζηθικλμνξοπρστυφχψω", 2, 9, rng)
    if k < 0.66: return words("абвгдежзийклмнопрстуфхцчшщыэюя", 2, 10, rng)
    if k < 0.76: return words("".join(map(chr, range(0x4E00, 0x4E00 + 300))) + "のはをにがでとも", 1, 4, rng)
    if k < 0.84:
        # Devanagari letters, half of them with a combining vowel sign.
        return "".join(rng.choice("कखगघचछजझटठडढणतथदधनपफबभमयरलवशसह") +
                       (rng.choice("\u093e\u093f\u0940\u0941\u0942\u0947\u094b\u094d") if rng.random() < 0.5 else "")
                       for _ in range(rng.randint(1, 5)))
    if k < 0.89: return rng.choice(["😀", "🚀", "🎉", "❤", "✓", "☃"])
    if k < 0.93: return words("٠١٢٣٤٥٦٧٨٩०१२३४५६७८९", 1, 4, rng)
    if k < 0.97: return rng.choice([",", ".", "—", "«", "»", "(", ")", "…", "!"])
    return str(rng.randint(0, 9999))

def ascii_token(rng):
    k = rng.random()
    if k < 0.005: return "foo" + words("abcdefghijklmnopqrstuvwxyz_", 0, 6, rng)
    if k < 0.85: return words("abcdefghijklmnopqrstuvwxyz_", 2, 10, rng)
    if k < 0.95: return str(rng.randint(0, 99999))
    return rng.choice([",", ".", "(", ")", ";", "{", "}", "->", "=="])

def write_text(path, token, seed):
    rng = random.Random(seed)
    out, size = [], 0
    while size < SIZE:
        line = " ".join(token(rng) for _ in range(rng.randint(3, 14))) + "\n"
        size += len(line.encode())
        out.append(line)
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(out))

write_text(f"{texts}/mixed.txt", mixed_token, 20240611)
write_text(f"{texts}/ascii.txt", ascii_token, 20240612)

# (file, our pattern, ugrep arguments)
WORKLOADS = [
    ("mixed", r"\b\w+\b", ["-P", "-e", r"\b\w+\b"]),
    ("mixed", r"\B", ["-Y", "-e", r"\B"]),
    ("mixed", r"\bпри\w*", ["-P", "-e", r"\bпри\w*"]),
    ("ascii", r"\bfoo\w*\b", ["-e", r"\bfoo\w*\b"]),
]

ENV = dict(os.environ, LC_ALL="C.UTF-8")

def run(argv, stdin_path, out_path):
    """Wall and CPU (user + system, all threads) seconds of one run."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with open(out_path, "wb") as out:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(argv, stdin=stdin, stdout=out, stderr=subprocess.DEVNULL, env=ENV)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

def ours_lines(path):
    return len(json.load(open(path, encoding="utf-8", errors="replace"))["matches"])

# ugrep -c only counts the lines; -Hn prints them with the file's name and
# their numbers, the work our reply does. CPU time (all threads) is shown
# beside the wall time: it suffers less from a busy machine.
names = ["ugrep -c", "ugrep -Hn", "ours"] + (["before"] if before else [])
print(f"{'file':<6} {'pattern':<12} {'command':<10} {'wall ms':>8} {'cpu ms':>8} {'wall/-Hn':>9} {'lines':>7}")
for i, (name, pattern, ugrep_args) in enumerate(WORKLOADS):
    path = f"{texts}/{name}.txt"
    req = f"{work}/req{i}.json"
    with open(req, "w") as f:
        json.dump({"op": "grep", "root": texts, "path": path, "pattern": pattern, "max_results": HUGE,
                   "max_visited": HUGE, "walltime_ms": HUGE, "max_file_bytes": HUGE}, f)
    cmds = {"ugrep -c": (["ugrep", "-c", *ugrep_args, path], None),
            "ugrep -Hn": (["ugrep", "-Hn", *ugrep_args, path], None),
            "ours": ([sidecar], req)}
    if before:
        cmds["before"] = ([before], req)
    outs = {t: f"{work}/out{k}" for k, t in enumerate(cmds)}
    runs = {t: [] for t in cmds}
    for t, (argv, stdin) in cmds.items():  # warm-up
        run(argv, stdin, outs[t])
    for r in range(rounds):
        for t in (cmds if r % 2 == 0 else reversed(list(cmds))):
            argv, stdin = cmds[t]
            runs[t].append(run(argv, stdin, outs[t]))
    lines = {"ugrep -c": open(outs["ugrep -c"]).read().strip(),
             "ugrep -Hn": str(sum(1 for _ in open(outs["ugrep -Hn"], "rb")))}
    lines.update({t: str(ours_lines(outs[t])) for t in names[2:]})
    wall = {t: statistics.median(w for w, _ in runs[t]) * 1000 for t in cmds}
    cpu = {t: statistics.median(c for _, c in runs[t]) * 1000 for t in cmds}
    for t in names:
        print(f"{name:<6} {pattern:<12} {t:<10} {wall[t]:8.1f} {cpu[t]:8.1f} {wall[t] / wall['ugrep -Hn']:8.2f}x"
              f" {lines[t]:>7}", flush=True)
PY
