#!/bin/sh
# Regenerates src/regex/unicode/unicode_tables.cpp from the UCD files of Debian's
# unicode-data package and compares it with the checked-in copy. Exits
# non-zero, showing the difference, when they differ. Installs the package
# when it is missing (as CI does on a fresh machine). Usage:
#   tools/check_generated.sh [UCD_DIR]   (default /usr/share/unicode)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
ucd=${1:-/usr/share/unicode}

if [ ! -f "$ucd/UnicodeData.txt" ]; then
  echo "unicode-data is missing; installing it" >&2
  if [ "$(id -u)" -eq 0 ]; then
    apt-get install -y unicode-data >&2
  else
    sudo apt-get install -y unicode-data >&2
  fi
fi

out=$(mktemp "${TMPDIR:-/tmp}/unicode_tables.XXXXXX")
trap 'rm -f "$out"' EXIT

python3 "$root/tools/gen_unicode_tables.py" --ucd "$ucd" > "$out"
if ! diff -u "$root/src/regex/unicode/unicode_tables.cpp" "$out"; then
  echo "src/regex/unicode/unicode_tables.cpp is out of date; regenerate it with:" >&2
  echo "  python3 tools/gen_unicode_tables.py --ucd $ucd > src/regex/unicode/unicode_tables.cpp" >&2
  exit 1
fi
echo "src/regex/unicode/unicode_tables.cpp matches the UCD in $ucd"
