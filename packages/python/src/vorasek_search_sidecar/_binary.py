"""Finding the binary, and telling before it is started whether it is one
this system can run."""

import os
import platform as _platform
import stat
import struct
import sys
from pathlib import Path
from typing import List, Mapping, Optional, Tuple

from ._errors import BinaryCandidate, BinaryNotFoundError

#: The environment variable that names the binary to use.
BINARY_ENV = "VORASEK_SEARCH_SIDECAR_BINARY"

_BASENAME = "vorasek-search-sidecar"
#: Where a wheel puts the binary: inside the package folder, so that it is
#: found the same way after ``pip install --target``.
PACKAGE_BIN_DIR = Path(__file__).parent / "bin"


def _exe_name() -> str:
    return _BASENAME + (".exe" if sys.platform == "win32" else "")


def _unusable(file: str) -> Optional[str]:
    try:
        st = os.stat(file)
    except OSError:
        return "no such file"
    if not stat.S_ISREG(st.st_mode):
        return "not a regular file"
    if sys.platform != "win32" and not os.access(file, os.X_OK):
        return "not executable (no run permission)"
    return None


def find_binary(binary: Optional[str] = None, *, env: Optional[Mapping[str, str]] = None) -> str:
    """Finds the binary: the ``binary`` argument, else the one inside this
    package (a platform wheel carries it), else the file that the
    VORASEK_SEARCH_SIDECAR_BINARY variable names, else PATH.

    Raises BinaryNotFoundError with every place tried.
    """
    environ = os.environ if env is None else env
    tried: List[BinaryCandidate] = []

    def take(source: str, file: str) -> Optional[str]:
        reason = _unusable(file)
        if reason is None:
            return file
        tried.append(BinaryCandidate(source, file, reason))
        return None

    if binary is not None:
        found = take("argument", os.path.abspath(binary))
        if found:
            return found
        raise BinaryNotFoundError(tried, "The binary argument names it, so nothing else was tried.")
    found = take("package", str(PACKAGE_BIN_DIR / _exe_name()))
    if found:
        return found
    from_env = environ.get(BINARY_ENV)
    if from_env:
        found = take("env", os.path.abspath(from_env))
        if found:
            return found
    dirs = [d for d in environ.get("PATH", "").split(os.pathsep) if d]
    missing = 0
    for d in dirs:
        file = os.path.join(d, _exe_name())
        reason = _unusable(file)
        if reason is None:
            return file
        if reason == "no such file":
            missing += 1
        else:
            tried.append(BinaryCandidate("PATH", file, reason))
    if missing or not dirs:
        tried.append(BinaryCandidate("PATH", _exe_name(), f"not in any of {len(dirs)} directories"))
    raise BinaryNotFoundError(
        tried,
        "A platform wheel carries the binary inside the package; this installation has none "
        f"(a wheel for another system, or a copy of the sources). Set {BINARY_ENV} to the binary, or put it on PATH.",
    )


_ELF_MACHINES = {
    0x03: "x86", 0x08: "mips", 0x14: "ppc", 0x15: "ppc64", 0x16: "s390x", 0x28: "arm",
    0x3E: "x86_64", 0xB7: "aarch64", 0xF3: "riscv64", 0x102: "loongarch64",
}
_PE_MACHINES = {0x14C: "x86", 0x8664: "x86_64", 0xAA64: "aarch64"}
_MACHO_MAGICS = {0xFEEDFACE, 0xFEEDFACF, 0xCEFAEDFE, 0xCFFAEDFE, 0xCAFEBABE}


def describe_executable(head: bytes) -> Tuple[str, str, Optional[str]]:
    """What kind of executable a file's first bytes show: (format, label,
    processor), the format one of "elf", "pe", "macho", "script", "unknown"."""
    if len(head) >= 20 and head[:4] == b"\x7fELF":
        machine = struct.unpack_from(">H" if head[5] == 2 else "<H", head, 18)[0]
        arch = _ELF_MACHINES.get(machine)
        return "elf", f"an ELF executable for {arch or f'machine {machine}'}", arch
    if head[:2] == b"MZ":
        arch = None
        if len(head) >= 0x40:
            at = struct.unpack_from("<I", head, 0x3C)[0]
            if at + 6 <= len(head) and head[at:at + 4] == b"PE\0\0":
                arch = _PE_MACHINES.get(struct.unpack_from("<H", head, at + 4)[0])
        return "pe", "a Windows executable" + (f" for {arch}" if arch else ""), arch
    if len(head) >= 4 and struct.unpack_from(">I", head, 0)[0] in _MACHO_MAGICS:
        return "macho", "a macOS executable", None
    if head[:2] == b"#!":
        return "script", "a script", None
    return "unknown", "no executable format known here", None


def _this_machine() -> str:
    machine = _platform.machine().lower()
    return {"amd64": "x86_64", "x64": "x86_64", "arm64": "aarch64", "i686": "x86", "i386": "x86"}.get(machine, machine)


def wrong_format(file: str) -> Optional[str]:
    """Why this system cannot run the file, or None when it can or cannot tell.

    Asked before starting it, as the npm client does: the error the kernel
    gives (ENOEXEC) says nothing of why.
    """
    if sys.platform == "win32":
        return None  # CreateProcess says so itself
    try:
        with open(file, "rb") as f:
            head = f.read(512)
    except OSError:
        return None
    fmt, label, arch = describe_executable(head)
    expected = "macho" if sys.platform == "darwin" else "elf"
    if fmt == "script" or (fmt == expected and (fmt != "elf" or arch == _this_machine())):
        return None
    return f"it is {label}, and this system is {sys.platform}-{_this_machine()}"
