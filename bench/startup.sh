#!/usr/bin/env bash
# Start-up cost: median wall time of the sidecar answering an error request
# (empty standard input: a "bad_request" reply) against a do-nothing C++
# program, in alternating rounds. Prints both medians and their ratio.
# Usage: bench/startup.sh [path-to-binary]   (default: build/src/vorasek-search-sidecar)
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/src/vorasek-search-sidecar}
command -v hyperfine >/dev/null || apt-get install -y -qq hyperfine >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main() { return 0; }\n' > "$work/nothing.cpp"
g++ -O2 -o "$work/nothing" "$work/nothing.cpp"
rounds=${ROUNDS:-5}
for round in $(seq "$rounds"); do
  # hyperfine gives each command an empty standard input.
  hyperfine -N -i --warmup 20 --runs 200 --export-json "$work/r$round.json" \
    "$work/nothing" "$binary" >/dev/null 2>&1
done
python3 - "$work" "$rounds" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
base, ours = [], []
for r in range(1, rounds + 1):
    results = json.load(open(f"{work}/r{r}.json"))["results"]
    base += results[0]["times"]
    ours += results[1]["times"]
b, o = statistics.median(base), statistics.median(ours)
print(f"do-nothing C++ program : {b*1e3:.3f} ms (median of {len(base)})")
print(f"sidecar, error request : {o*1e3:.3f} ms (median of {len(ours)})")
print(f"ratio                  : {o/b:.2f}x")
PY
