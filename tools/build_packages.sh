#!/usr/bin/env bash
# Builds the npm packages and the Python wheels from freshly built Release
# binaries, into build-packages/dist/:
#   npm/vorasek-search-sidecar-VERSION.tgz        the typed client
#   npm/vorasek-search-sidecar-PLATFORM-VERSION.tgz  one per platform, the binary alone
#   python/vorasek_search_sidecar-VERSION-py3-none-TAGS.whl  one per platform
# Usage: tools/build_packages.sh [X64_BUILD_DIR [ARM64_BUILD_DIR]]
# The build dirs default to build-test and build-aarch64 where those are
# configured (the test command's), else to build-package and
# build-package-aarch64, configured here (Release, no tests). Where a
# Windows build is configured in build-mingw, win32-x64 is built too.
# The client's TypeScript is compiled with the tools pinned in
# packages/npm/package-lock.json, installed with `npm ci` from npm's cache
# when it has them.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build-packages
dist=$out/dist
fail() { echo "build_packages: $*" >&2; exit 1; }

pick() { if [ -f "$1/CMakeCache.txt" ]; then echo "$1"; else echo "$2"; fi; }
x64=${1:-$(pick build-test build-package)}
arm64=${2:-$(pick build-aarch64 build-package-aarch64)}

# Configures a binary-only Release build where none is, builds the binary,
# and refuses a build that is not a static Release one.
fresh_binary() {  # build-dir exe-name [cmake args...]
  local dir=$1 exe=$2; shift 2
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    # Only a dir of our own goes without the tests: the test command's dirs
    # must keep them when it configures them later.
    case $dir in build-package|build-package-aarch64) set -- -DSIDECAR_TESTS=OFF "$@" ;; esac
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  fi
  grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$dir/CMakeCache.txt" || fail "$dir is not a Release build"
  grep -q '^SIDECAR_SANITIZE:STRING=$' "$dir/CMakeCache.txt" || fail "$dir is a sanitizer build"
  ninja -C "$dir" -j"${JOBS:-8}" vorasek-search-sidecar >/dev/null
  [ -x "$dir/src/$exe" ] || fail "no $dir/src/$exe after the build"
}

version=$(sed -n 's/^project(vorasek_search_sidecar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

# platform, build dir, binary name, strip tool
platforms=()
fresh_binary "$x64" vorasek-search-sidecar
platforms+=("linux-x64 $x64 vorasek-search-sidecar strip")
fresh_binary "$arm64" vorasek-search-sidecar -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
platforms+=("linux-arm64 $arm64 vorasek-search-sidecar aarch64-linux-gnu-strip")
if [ -f build-mingw/CMakeCache.txt ]; then
  if grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' build-mingw/CMakeCache.txt; then
    fresh_binary build-mingw vorasek-search-sidecar.exe
    platforms+=("win32-x64 build-mingw vorasek-search-sidecar.exe x86_64-w64-mingw32-strip")
  else
    echo "build_packages: build-mingw is not a Release build; win32-x64 left out"
  fi
fi

rm -rf "$dist" "$out/npm/stage"
mkdir -p "$dist/npm" "$dist/python"

# The dev tools, reinstalled only when the lockfile changed.
dev=$out/npm
mkdir -p "$dev"
if ! cmp -s packages/npm/package-lock.json "$dev/package-lock.json" || [ ! -d "$dev/node_modules" ]; then
  cp packages/npm/package.json packages/npm/package-lock.json "$dev/"
  (cd "$dev" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error >/dev/null)
fi

# The versions must agree everywhere, and the client must pin each platform
# package to exactly its own version.
node - "$version" packages/npm/client/package.json packages/npm/platforms/*/package.json <<'JS' ||
const [version, client, ...platforms] = process.argv.slice(2);
const read = (f) => JSON.parse(require("fs").readFileSync(f, "utf8"));
const c = read(client);
const faults = [];
if (c.version !== version) faults.push(`${client}: version ${c.version}, not ${version}`);
for (const key of ["scripts", "dependencies", "bin"]) if (c[key]) faults.push(`${client}: has ${key}`);
for (const f of platforms) {
  const p = read(f);
  if (p.version !== version) faults.push(`${f}: version ${p.version}, not ${version}`);
  if (c.optionalDependencies?.[p.name] !== version) faults.push(`${client}: does not pin ${p.name} to ${version}`);
  if (p.scripts || p.dependencies) faults.push(`${f}: has scripts or dependencies`);
  if (!p.os?.length || !p.cpu?.length) faults.push(`${f}: has no os or cpu`);
}
if (faults.length) { console.error(faults.join("\n")); process.exit(1); }
JS
  fail "package manifests disagree"
grep -q "^__version__ = \"$version\"$" packages/python/src/vorasek_search_sidecar/__init__.py ||
  fail "the Python package's __version__ is not $version"

# Platform packages: package.json and the stripped binary, nothing else.
built=()
for entry in "${platforms[@]}"; do
  read -r platform dir exe strip_tool <<<"$entry"
  stage=$dev/stage/$platform
  mkdir -p "$stage/bin"
  cp "packages/npm/platforms/$platform/package.json" "$stage/"
  "$strip_tool" -o "$stage/bin/$exe" "$dir/src/$exe"
  chmod 755 "$stage/bin/$exe"
  (cd "$stage" && npm pack --pack-destination "$OLDPWD/$dist/npm" --loglevel=error >/dev/null)
  /usr/bin/python3 packages/python/build_wheel.py --platform "$platform" --binary "$stage/bin/$exe" \
    --schemas schema --out "$dist/python" >/dev/null
  built+=("@vorasek-search-sidecar/$platform")
done

# The client: compiled TypeScript, its generated declarations and the
# schemas. Its optionalDependencies keep only the platform packages built
# here, so that it never pins one that this release does not have.
stage=$dev/stage/client
mkdir -p "$stage/schema"
cp -r packages/npm/client/package.json packages/npm/client/README.md packages/npm/client/tsconfig.json \
  packages/npm/client/src "$stage/"
cp schema/request.schema.json schema/reply.schema.json "$stage/schema/"
(cd "$dev" && node_modules/.bin/tsc -p "$OLDPWD/$stage")
cp "$stage/src/schema-types.d.ts" "$stage/dist/"
node -e '
const fs = require("fs");
const [file, ...built] = process.argv.slice(1);
const pkg = JSON.parse(fs.readFileSync(file, "utf8"));
for (const name of Object.keys(pkg.optionalDependencies)) {
  if (!built.includes(name)) {
    console.log(`client: ${name} not built here, left out of optionalDependencies`);
    delete pkg.optionalDependencies[name];
  }
}
fs.writeFileSync(file, JSON.stringify(pkg, null, 2) + "\n");
' "$stage/package.json" "${built[@]}"
(cd "$stage" && npm pack --pack-destination "$OLDPWD/$dist/npm" --loglevel=error >/dev/null)

echo "built from $x64, $arm64${built[2]:+ and build-mingw}:"
(cd "$dist" && ls -l npm/*.tgz python/*.whl | awk '{printf "  %-92s %6d KiB\n", $NF, $5 / 1024}')
