#!/usr/bin/env bash
# Start-up cost: median wall time of the sidecar answering an error request
# (empty standard input: a "bad_request" reply) against a do-nothing C++
# program, in alternating runs, each started the way a host starts us and
# the old way (see bench/spawn.py). Prints both medians, CPUs used and the
# ratio.
# Usage: bench/startup.sh [path-to-binary]   (default: build/src/vorasek-search-sidecar)
# Environment: ROUNDS (default 5; 200 runs of each program per round).
set -euo pipefail
cd "$(dirname "$0")/.."
binary=${1:-build/src/vorasek-search-sidecar}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main() { return 0; }\n' > "$work/nothing.cpp"
g++ -O2 -o "$work/nothing" "$work/nothing.cpp"
g++ -O2 -std=c++20 -o "$work/launch" bench/launch.cpp
python3 - "$work" "${ROUNDS:-5}" "$binary" "$(pwd)/bench" <<'PY'
import os, sys

work, rounds, binary, bench_dir = sys.argv[1:5]
sys.path.insert(0, bench_dir)
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import spawn

launcher = spawn.Launcher(os.path.join(work, "launch"), work)
# Standard input is empty for both.
cmds = {"nothing": ([os.path.join(work, "nothing")], None), "sidecar": ([os.path.abspath(binary)], None)}
for _ in range(20):
    for argv, _ in cmds.values():
        launcher.run(spawn.HOST, argv)
timings = spawn.alternate(launcher, cmds, int(rounds) * 200, lambda tool: None, warm=False)
print(spawn.machine_line())
print(launcher.check())
print(f"{'program':<24} {spawn.header(['nothing'])}")
names = {"nothing": "do-nothing C++ program", "sidecar": "sidecar, error request"}
for tool in cmds:
    print(f"{names[tool]:<24} {spawn.columns(timings, tool, ['nothing'], digits=3)}")
PY
