#!/usr/bin/env python3
"""Fails when a file includes a header that another library keeps private.

Each library is a folder src/NAME/ (one CMake target, sidecar_NAME); the
headers it shows other code are listed, one NAME/PATH a line, in the file
that CMake writes (public_headers.txt in the build directory). A file may
include every header of the library whose folder holds it, and so may that
library's tests (tests/NAME/); every other file, the driver src/main.cpp,
the other tests, bench/, fuzz/ and tools/ included, only the public ones.

The build already refuses such an include where it compiles it, as it
shows each library only the public headers of what it links. This check
also sees what the compiler lets through or never reads: a path relative
to the including file (#include "../regex/automata/nfa.h", or anything
included from src/main.cpp's own folder), and code this build leaves out
(another platform's files, a branch of #if, benchmarks not configured).

Usage: check_includes.py --source REPO --libraries FILE --public FILE
"""
import argparse
import os
import re
import sys

SCANNED = ("src", "tests", "bench", "fuzz", "tools")
EXTENSIONS = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def library_of(relative, libraries):
    """The library whose code (src/NAME/) or tests (tests/NAME/) hold a file."""
    parts = relative.split("/")
    if len(parts) > 2 and parts[0] in ("src", "tests") and parts[1] in libraries:
        return parts[1]
    return None


def resolve(repo, including, name, quoted):
    """The repository path (src/...) an include names, if it is a header of
    src/: relative to the including file first, as the compiler looks for a
    quoted include, then from src/, where every library path starts."""
    candidates = []
    if quoted:
        candidates.append(os.path.join(os.path.dirname(including), name))
    candidates.append(os.path.join(repo, "src", name))
    for candidate in candidates:
        if os.path.isfile(candidate):
            return os.path.relpath(os.path.realpath(candidate), os.path.realpath(repo)).replace(os.sep, "/")
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the repository's top folder")
    parser.add_argument("--libraries", required=True, help="the library folder names, one a line")
    parser.add_argument("--public", required=True, help="the public headers, NAME/PATH one a line")
    args = parser.parse_args()
    repo = os.path.abspath(args.source)
    libraries = set(read_lines(args.libraries))
    public = set(read_lines(args.public))

    faults = []
    checked = 0
    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(repo, top)):
            dirs.sort()
            for file in sorted(files):
                if not file.endswith(EXTENSIONS):
                    continue
                path = os.path.join(folder, file)
                relative = os.path.relpath(path, repo).replace(os.sep, "/")
                owner = library_of(relative, libraries)
                checked += 1
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = resolve(repo, path, match.group(2), match.group(1) == '"')
                        if target is None:
                            continue
                        library = library_of(target, libraries) if target.startswith("src/") else None
                        if library is None or library == owner:
                            continue
                        header = target[len("src/"):]
                        if header not in public:
                            faults.append(f"{relative}:{number}: includes {header}, which library "
                                          f"{library} keeps private")
    for fault in faults:
        print(fault)
    shown = sorted(h for h in public)
    if faults:
        print(f"{len(faults)} include(s) of private headers; the public ones are: {' '.join(shown)}")
        return 1
    print(f"{checked} files include no other library's private header")
    return 0


if __name__ == "__main__":
    sys.exit(main())
