#!/usr/bin/env bash
# Builds the Release binary and runs it on the sample request, which greps
# this repository's own sources; prints the reply line.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIDECAR_TESTS=OFF >/dev/null
ninja -C build vorasek-search-sidecar >/dev/null
status=0
build/src/vorasek-search-sidecar < samples/grep-sources.json || status=$?
echo "exit status: $status"
