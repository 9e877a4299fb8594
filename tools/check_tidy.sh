#!/usr/bin/env bash
# Runs clang-tidy, with the checks of .clang-tidy, over every file of ours
# in a build's compile_commands.json, in parallel; a finding is an error.
# Usage: tools/check_tidy.sh [BUILD_DIR]   (default build-test, the Release
#        build that tools/run_tests.sh makes first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-test}

if [[ ! -f "$build/compile_commands.json" ]]; then
  echo "$build/compile_commands.json is missing: configure that build first" >&2
  exit 1
fi
# The build's flags are g++'s: clang-tidy, which is clang, does not know
# every warning they name. The count of warnings left out of system headers
# is dropped from the output.
run-clang-tidy -p "$build" -j "$(nproc)" -quiet -extra-arg=-Wno-unknown-warning-option \
  "^$root/(src|tests|bench|fuzz)/" 2>&1 | { grep -v -E '^[0-9]+ warnings? generated\.$' || true; }
echo "clang-tidy found nothing in $build's files"
