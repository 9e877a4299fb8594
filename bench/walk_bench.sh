#!/bin/bash
# Times our walk (bench/walk_visitors.cpp, a counting visitor) against the
# floor program (bench/floor.cpp) over the Linux 6.1 sources and
# /usr/include. Medians of alternating runs, with ratios; a report, never a
# pass/fail test.
#
#   bench/walk_bench.sh [BUILD_DIR]      (ROUNDS=7 by default)
#
# The Linux tree comes from Debian's linux-source-6.1 package, unpacked once
# into ~/.cache/vorasek-bench/linux-source-6.1.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
SOURCE=$(dirname "$HERE")
BUILD=${1:-$SOURCE/build-bench}
ROUNDS=${ROUNDS:-7}
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/vorasek-bench
LINUX=$CACHE/linux-source-6.1
TARBALL=/usr/src/linux-source-6.1.tar.xz

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

fetch_linux() {
  [ -d "$LINUX" ] && return
  if [ ! -f "$TARBALL" ]; then
    as_root apt-get install -y linux-source-6.1
  fi
  mkdir -p "$CACHE"
  local unpack
  unpack=$(mktemp -d "$CACHE/unpack.XXXXXX")
  echo "unpacking $TARBALL into $LINUX" >&2
  tar -xJf "$TARBALL" -C "$unpack"
  mv "$unpack/linux-source-6.1" "$LINUX"
  rmdir "$unpack"
}

build() {
  cmake -S "$SOURCE" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIDECAR_BENCH=ON -DSIDECAR_TESTS=OFF >/dev/null
  ninja -C "$BUILD" bench/floor bench/walk_visitors >/dev/null
}

# Milliseconds of one run; the program's own output goes to $LAST.
time_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >"$LAST"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() {
  tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

fetch_linux
build
FLOOR=$BUILD/bench/floor
OURS=$BUILD/bench/walk_visitors
LAST=$(mktemp)
trap 'rm -f "$LAST"' EXIT

printf '%-17s %-26s %10s %8s  %s\n' tree program median_ms ratio output
for tree in "$LINUX" /usr/include; do
  name=$(basename "$tree")
  # Pairs: a floor variant and our walk doing the same work.
  for pair in "--walk-only|" "|--read"; do
    floor_args=${pair%%|*}
    our_args=${pair##*|}
    # Warm the page cache, then alternate the two programs round by round.
    $FLOOR $floor_args "$tree" >/dev/null
    $OURS $our_args "$tree" >/dev/null
    floor_times=()
    our_times=()
    for ((i = 0; i < ROUNDS; i++)); do
      floor_times+=("$(time_ms $FLOOR $floor_args "$tree")")
      floor_out=$(cat "$LAST")
      our_times+=("$(time_ms $OURS $our_args "$tree")")
      our_out=$(cat "$LAST")
    done
    floor_median=$(echo "${floor_times[*]}" | median)
    our_median=$(echo "${our_times[*]}" | median)
    ratio=$(awk -v a="$our_median" -v b="$floor_median" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '%-17s %-26s %10s %8s  %s\n' "$name" "floor ${floor_args:-(reads files)}" "$floor_median" "1.00" "$floor_out"
    printf '%-17s %-26s %10s %8s  %s\n' "$name" "walk_visitors ${our_args:-(counts)}" "$our_median" "$ratio" "$our_out"
  done
done
