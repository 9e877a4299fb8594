#!/usr/bin/env bash
# Builds the Windows zip with CPack and checks it as a user would get it:
# unpacked into a scratch folder it holds the program at its top, the manual
# page in doc/ and the schemas in schema/, and nothing else; the unpacked
# program, run under Wine, answers the sample request with a success reply.
# Usage:
#   tools/check_zip.sh [BUILD_DIR]
# BUILD_DIR defaults to build-zip, configured here with the mingw toolchain
# (Release, no tests).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-zip}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIDECAR_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake >/dev/null
fi
ninja -C "$build" >/dev/null
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
zips=("$build"/package/vorasek-search-sidecar-*.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { echo "expected one .zip in $build/package" >&2; exit 1; }
zip=$(cd "$(dirname "${zips[0]}")" && pwd)/$(basename "${zips[0]}")
echo "zip: $(basename "$zip") ($(du -k "$zip" | cut -f1) KiB)"

fail() { echo "zip check failed: $*" >&2; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/sidecar-zip.XXXXXX")
trap 'tools/wine_run.sh --stop "$build"; rm -rf "$root"' EXIT
(cd "$root" && cmake -E tar xf "$zip")
top=$(basename "$zip" .zip)
[ -d "$root/$top" ] || fail "the zip has no top folder $top"
expected=$(printf '%s\n' doc/vorasek-search-sidecar.1 schema/reply.schema.json schema/request.schema.json \
  vorasek-search-sidecar.exe)
actual=$(cd "$root/$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "the zip holds"$'\n'"$actual"$'\n'"instead of"$'\n'"$expected"
cmp -s "$root/$top/doc/vorasek-search-sidecar.1" doc/vorasek-search-sidecar.1 || fail "the manual page differs from doc/"
for schema in request reply; do
  cmp -s "$root/$top/schema/$schema.schema.json" "schema/$schema.schema.json" || fail "schema/$schema.schema.json differs"
done

# The unpacked program on the sample request, from the repository root as
# the request's "." expects, in the build's Wine prefix.
tools/wine_run.sh --start "$build"
status=0
reply=$(WINEPREFIX=$(cd "$build" && pwd)/wine-prefix tools/wine_run.sh "$root/$top/vorasek-search-sidecar.exe" \
  < samples/grep-sources.json) || status=$?
[ "$status" -eq 0 ] || fail "the program exited with status $status: $reply"
case $reply in
  '{"ok":true,"backend":"vorasek-search-sidecar","op":"grep","matches":[{"path":"src/'*) ;;
  *) fail "the program did not answer the sample request with matches: $reply" ;;
esac
echo "unpacked into a scratch folder and run under Wine: the sample request answered"
