#!/usr/bin/env bash
# Builds the npm packages and the Python wheels (tools/build_packages.sh) and
# tests them as a host would get them, offline:
#   - the types regenerated from the schemas give no difference;
#   - every package holds what it should (the binary with its run bit and
#     for its processor; no install script);
#   - npm: the client and this machine's platform package installed from
#     their tarballs into a scratch project with --offline, the tests
#     compiled with the pinned TypeScript against the installed package and
#     run with node --test;
#   - Python: the wheel installed with pip --no-index into a virtual
#     environment and, apart, with --target; the tests run in both with
#     python3 -m unittest (Debian's python3, for its python3-jsonschema).
# Usage: tools/check_packages.sh [X64_BUILD_DIR [ARM64_BUILD_DIR]]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
tools/build_packages.sh "$@"
dist=$repo/build-packages/dist
version=$(sed -n 's/^project(vorasek_search_sidecar VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
case $(uname -m) in
  x86_64) platform=linux-x64 ;;
  aarch64) platform=linux-arm64 ;;
  *) echo "check_packages: no platform package for $(uname -m)" >&2; exit 1 ;;
esac

node packages/gen_types.mjs --check

# What each package holds, read from the archives themselves.
/usr/bin/python3 - "$dist" "$version" <<'PY'
import json, sys, tarfile, zipfile
from pathlib import Path
dist, version = Path(sys.argv[1]), sys.argv[2]
MACHINES = {"x64": 0x3E, "arm64": 0xB7}
PE_MACHINES = {"x64": 0x8664, "arm64": 0xAA64}
faults = []
def elf_machine(head):
    return int.from_bytes(head[18:20], "little") if head[:4] == b"\x7fELF" else None
def pe_machine(head):  # the COFF header's machine, after "PE\0\0" at the offset held at 0x3C
    if head[:2] != b"MZ" or len(head) < 0x40:
        return None
    at = int.from_bytes(head[0x3C:0x40], "little")
    return int.from_bytes(head[at + 4:at + 6], "little") if head[at:at + 4] == b"PE\0\0" else None
for tgz in sorted((dist / "npm").glob("*.tgz")):
    with tarfile.open(tgz) as t:
        names = sorted(m.name for m in t.getmembers() if m.isfile())
        manifest = json.load(t.extractfile("package/package.json"))
        scripts = manifest.get("scripts", {})
        if any(k in scripts for k in ("preinstall", "install", "postinstall")) or "package/binding.gyp" in names:
            faults.append(f"{tgz.name}: runs something at install")
        if "cpu" not in manifest:
            continue
        exe = "package/bin/vorasek-search-sidecar" + (".exe" if manifest["os"] == ["win32"] else "")
        if names != sorted(["package/package.json", exe]):
            faults.append(f"{tgz.name}: holds {names}")
            continue
        member = t.getmember(exe)
        head = t.extractfile(member).read(4096)
        if manifest["os"] != ["win32"]:
            if member.mode & 0o111 != 0o111:
                faults.append(f"{tgz.name}: the binary has mode {member.mode:o}")
            if elf_machine(head) != MACHINES[manifest["cpu"][0]]:
                faults.append(f"{tgz.name}: the binary is not for {manifest['cpu'][0]}")
        elif pe_machine(head) != PE_MACHINES[manifest["cpu"][0]]:
            faults.append(f"{tgz.name}: the binary is not a Windows executable for {manifest['cpu'][0]}")
for whl in sorted((dist / "python").glob("*.whl")):
    with zipfile.ZipFile(whl) as z:
        bins = [i for i in z.infolist() if i.filename.startswith("vorasek_search_sidecar/bin/")]
        if len(bins) != 1:
            faults.append(f"{whl.name}: {len(bins)} binaries in the package folder")
            continue
        head = z.read(bins[0])[:4096]
        arch = "arm64" if "aarch64" in whl.name else "x64"
        if "win_amd64" in whl.name:
            ok = pe_machine(head) == PE_MACHINES["x64"] and bins[0].filename.endswith(".exe")
        else:
            ok = elf_machine(head) == MACHINES[arch] and (bins[0].external_attr >> 16) & 0o111 == 0o111
        if not ok:
            faults.append(f"{whl.name}: the binary is not a runnable one for its tags")
if faults:
    sys.exit("package contents:\n  " + "\n  ".join(faults))
print("package contents: each binary for its system and processor (with its run bit off Windows); no install scripts")
PY

echo "== npm: installed from the tarballs, offline"
dev=$repo/build-packages/npm
scratch=$dev/scratch
rm -rf "$scratch"
mkdir -p "$scratch"
echo '{ "name": "sidecar-host", "private": true }' >"$scratch/package.json"
(cd "$scratch" && npm install --offline --no-audit --no-fund --loglevel=error \
  "$dist/npm/vorasek-search-sidecar-$version.tgz" "$dist/npm/vorasek-search-sidecar-$platform-$version.tgz" >/dev/null)
cp -r packages/npm/client/test "$scratch/test"
(cd "$dev" && node_modules/.bin/tsc -p "$scratch/test")
(cd "$scratch" && node --test --test-reporter=tap test-dist/*.test.js)

echo "== Python: the wheel installed with pip --no-index"
py=$repo/build-packages/python
rm -rf "$py"
mkdir -p "$py"
/usr/bin/python3 -m venv --system-site-packages "$py/venv"
pip_install() { "$py/venv/bin/python" -m pip install --quiet --no-index --find-links "$dist/python" "$@" vorasek-search-sidecar; }
run_python_tests() {  # python, where the package must have been imported from
  (cd "$py" && SIDECAR_EXPECT_INSTALLED_UNDER=$2 "$1" -m unittest discover -s "$repo/packages/python/tests" -t "$repo/packages/python/tests")
}
pip_install
echo "-- in a virtual environment"
run_python_tests "$py/venv/bin/python" "$py/venv"
pip_install --target "$py/target"
echo "-- with --target, on PYTHONPATH"
PYTHONPATH=$py/target run_python_tests /usr/bin/python3 "$py/target"
