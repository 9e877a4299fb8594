#!/bin/sh
# Checks that every C++ file of src, tests, bench, fuzz and tools is laid out
# as clang-format lays it out under .clang-format (the generated Unicode
# tables turn it off for themselves). Names each file that differs and exits
# non-zero; `clang-format -i FILE` mends one. Usage: tools/check_format.sh
set -eu
cd "$(dirname "$0")/.."

files=$(find src tests bench fuzz tools -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
differ=0
for file in $files; do
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "$file"
    differ=$((differ + 1))
  fi
done
if [ "$differ" -gt 0 ]; then
  echo "$differ file(s) differ from what clang-format makes of them" >&2
  exit 1
fi
echo "$(echo "$files" | wc -l) files are as clang-format lays them out"
