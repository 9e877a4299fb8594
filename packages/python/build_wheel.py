#!/usr/bin/env python3
"""Builds the wheel of vorasek-search-sidecar for one platform, standard library only.

A wheel is a zip of the package folder and a NAME-VERSION.dist-info folder
holding METADATA, WHEEL (with the platform tags) and RECORD (every file's
sha256 and size). The binary goes inside the package folder, as
vorasek_search_sidecar/bin/vorasek-search-sidecar[.exe] with its run bit,
so that the client finds it next to itself also after `pip install --target`.
The Linux binary is static, so one wheel serves glibc (manylinux) and musl
(musllinux) systems alike.

    build_wheel.py --platform linux-x64 --binary FILE --schemas DIR --out DIR
"""

import argparse
import base64
import hashlib
import os
import re
import sys
import time
import zipfile
from pathlib import Path

NAME = "vorasek-search-sidecar"
PACKAGE = "vorasek_search_sidecar"
HERE = Path(__file__).resolve().parent
SOURCE = HERE / "src" / PACKAGE

# Platform tags per npm-style platform name. The Linux tags need a pip that
# knows PEP 600 / 656 (pip 20.3 or later); manylinux2014 is the same as
# manylinux_2_17 for older ones.
TAGS = {
    "linux-x64": ["manylinux_2_17_x86_64", "manylinux2014_x86_64", "musllinux_1_1_x86_64"],
    "linux-arm64": ["manylinux_2_17_aarch64", "manylinux2014_aarch64", "musllinux_1_1_aarch64"],
    "win32-x64": ["win_amd64"],
    "darwin-x64": ["macosx_10_12_x86_64"],
    "darwin-arm64": ["macosx_11_0_arm64"],
}

# Zip entries carry this time (or SOURCE_DATE_EPOCH's), so the same inputs
# give the same wheel.
EPOCH = (1980, 1, 1, 0, 0, 0)


def version() -> str:
    text = (SOURCE / "__init__.py").read_text(encoding="utf-8")
    match = re.search(r'^__version__ = "([^"]+)"$', text, re.M)
    if not match:
        sys.exit(f"no __version__ in {SOURCE / '__init__.py'}")
    return match.group(1)


def metadata(ver: str) -> str:
    readme = (HERE / "README.md").read_text(encoding="utf-8")
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {ver}\n"
        "Summary: Python client for vorasek-search-sidecar: one confined grep or glob per call, "
        "answered by the native binary inside this wheel\n"
        "Requires-Python: >=3.8\n"
        "Classifier: Programming Language :: Python :: 3\n"
        "Classifier: Typing :: Typed\n"
        "Description-Content-Type: text/markdown\n"
        "\n" + readme
    )


def wheel_file(tags: list) -> str:
    lines = ["Wheel-Version: 1.0", "Generator: vorasek-search-sidecar build_wheel.py", "Root-Is-Purelib: false"]
    lines += [f"Tag: py3-none-{tag}" for tag in tags]
    return "\n".join(lines) + "\n"


def record_line(path: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode("ascii")
    return f"{path},sha256={digest},{len(data)}"


def build(platform: str, binary: Path, schemas: Path, out: Path) -> Path:
    ver = version()
    tags = TAGS[platform]
    exe = "vorasek-search-sidecar" + (".exe" if platform.startswith("win32") else "")
    files = []  # (archive path, bytes, executable)
    for source in sorted(SOURCE.iterdir()):
        if source.is_file() and (source.suffix == ".py" or source.name == "py.typed"):
            files.append((f"{PACKAGE}/{source.name}", source.read_bytes(), False))
    for schema in ("request.schema.json", "reply.schema.json"):
        files.append((f"{PACKAGE}/schema/{schema}", (schemas / schema).read_bytes(), False))
    files.append((f"{PACKAGE}/bin/{exe}", binary.read_bytes(), True))

    dist_info = f"{PACKAGE}-{ver}.dist-info"
    files.append((f"{dist_info}/METADATA", metadata(ver).encode("utf-8"), False))
    files.append((f"{dist_info}/WHEEL", wheel_file(tags).encode("utf-8"), False))
    files.append((f"{dist_info}/top_level.txt", f"{PACKAGE}\n".encode("utf-8"), False))
    record = "\n".join(record_line(p, d) for p, d, _ in files) + f"\n{dist_info}/RECORD,,\n"
    files.append((f"{dist_info}/RECORD", record.encode("utf-8"), False))

    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    stamp = EPOCH
    if epoch:
        stamp = max(EPOCH, time.gmtime(int(epoch))[:6])
    out.mkdir(parents=True, exist_ok=True)
    wheel = out / f"{PACKAGE}-{ver}-py3-none-{'.'.join(tags)}.whl"
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as z:
        for path, data, executable in files:
            info = zipfile.ZipInfo(path, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = ((0o100755 if executable else 0o100644) & 0xFFFF) << 16
            info.create_system = 3  # Unix, so that installers read the mode bits
            z.writestr(info, data)
    return wheel


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--platform", required=True, choices=sorted(TAGS))
    parser.add_argument("--binary", required=True, type=Path)
    parser.add_argument("--schemas", required=True, type=Path, help="the folder with the two schema files")
    parser.add_argument("--out", required=True, type=Path)
    args = parser.parse_args()
    print(build(args.platform, args.binary, args.schemas, args.out))


if __name__ == "__main__":
    main()
