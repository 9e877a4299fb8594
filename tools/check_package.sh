#!/usr/bin/env bash
# Builds the Debian package with CPack and installs it with dpkg into a
# scratch root (and, under CI, on the machine itself, removed afterwards);
# then the installed binary must answer the sample request with a success
# reply, and the manual page and the schemas must be in place. A package for
# another processor (a cross build's) is installed as a foreign architecture
# of the scratch root and run under qemu-user. Usage:
#   tools/check_package.sh [BUILD_DIR]
# BUILD_DIR defaults to build-package, configured here (Release, no tests).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIDECAR_TESTS=OFF >/dev/null
fi
ninja -C "$build" >/dev/null
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
debs=("$build"/package/vorasek-search-sidecar_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one .deb in $build/package" >&2; exit 1; }
deb=${debs[0]}
arch=$(dpkg-deb -f "$deb" Architecture)
echo "package: $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"

fail() { echo "package check failed: $*" >&2; exit 1; }

[ -z "$(dpkg-deb -f "$deb" Depends)" ] || fail "the static binary should depend on nothing: $(dpkg-deb -f "$deb" Depends)"
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/vorasek-search-sidecar ./usr/share/man/man1/vorasek-search-sidecar.1.gz \
            ./usr/share/vorasek-search-sidecar/request.schema.json \
            ./usr/share/vorasek-search-sidecar/reply.schema.json; do
  grep -q " $file\$" <<<"$contents" || fail "$file is not in the package"
done

# Runs an installed binary (under the emulator for a foreign package) on the
# sample request, from the repository root as the request's "." expects.
run_sample() {
  local binary=$1 reply status=0
  if [ "$arch" = "$(dpkg --print-architecture)" ]; then
    reply=$("$binary" < samples/grep-sources.json) || status=$?
  else
    case $arch in
      arm64) reply=$(qemu-aarch64 "$binary" < samples/grep-sources.json) || status=$? ;;
      *) fail "no emulator known for $arch" ;;
    esac
  fi
  [ "$status" -eq 0 ] || fail "$binary exited with status $status: $reply"
  case $reply in
    '{"ok":true,"backend":"vorasek-search-sidecar","op":"grep","matches":[{"path":"src/'*) ;;
    *) fail "$binary did not answer the sample request with matches: $reply" ;;
  esac
}

check_manual_page() {
  local page=$1
  gzip -t "$page" || fail "$page is not gzip data"
  zcat "$page" | grep -q '^\.TH VORASEK-SEARCH-SIDECAR 1 ' || fail "$page has no .TH line"
  if command -v man >/dev/null; then
    man -l "$page" 2>/dev/null | grep -q 'EXIT STATUS' || fail "man cannot render $page"
  fi
}

root=$(mktemp -d "${TMPDIR:-/tmp}/sidecar-root.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  dpkg --root="$root" --add-architecture "$arch"
fi
dpkg --root="$root" --force-script-chrootless -i "$deb" >/dev/null
dpkg --root="$root" -s vorasek-search-sidecar | grep -q '^Status: install ok installed' ||
  fail "dpkg does not list the package as installed in the scratch root"
run_sample "$root/usr/bin/vorasek-search-sidecar"
check_manual_page "$root/usr/share/man/man1/vorasek-search-sidecar.1.gz"
echo "installed with dpkg into a scratch root ($arch): the sample request answered"

if [ "${CI:-}" = "true" ] && [ "$arch" = "$(dpkg --print-architecture)" ] && [ "$(id -u)" -eq 0 ]; then
  # What dpkg says goes to the terminal only when it fails: the man-db
  # trigger's own complaints (a sandbox may deny its user the libraries)
  # do not make the install fail.
  dpkg -i "$deb" >"$root/dpkg.log" 2>&1 || { cat "$root/dpkg.log" >&2; fail "dpkg -i failed"; }
  [ "$(command -v vorasek-search-sidecar)" = /usr/bin/vorasek-search-sidecar ] ||
    fail "the installed binary is not the one on PATH"
  run_sample vorasek-search-sidecar
  check_manual_page /usr/share/man/man1/vorasek-search-sidecar.1.gz
  dpkg -r vorasek-search-sidecar >"$root/dpkg.log" 2>&1 || { cat "$root/dpkg.log" >&2; fail "dpkg -r failed"; }
  echo "installed with dpkg -i on this machine: the sample request answered; removed again"
fi
