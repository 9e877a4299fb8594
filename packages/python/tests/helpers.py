"""Fixtures for the tests: scratch trees, stand-in binaries, and the reply
schema as python3-jsonschema reads it."""

import json
import os
import shutil
import stat
import tempfile
import unittest
from pathlib import Path

import jsonschema

import vorasek_search_sidecar as sidecar

_SCHEMAS = Path(sidecar.__file__).parent / "schema"
REPLY_SCHEMA = json.loads((_SCHEMAS / "reply.schema.json").read_text(encoding="utf-8"))
REQUEST_SCHEMA = json.loads((_SCHEMAS / "request.schema.json").read_text(encoding="utf-8"))
reply_validator = jsonschema.Draft202012Validator(REPLY_SCHEMA)
request_validator = jsonschema.Draft202012Validator(REQUEST_SCHEMA)


class TestCase(unittest.TestCase):
    def scratch(self) -> str:
        """A fresh directory (its canonical path), removed after the test."""
        d = os.path.realpath(tempfile.mkdtemp(prefix="sidecar-py-"))
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        return d

    def valid(self, reply):
        """Asserts that python3-jsonschema finds the reply valid, and returns it."""
        errors = [e.message for e in reply_validator.iter_errors(reply)]
        self.assertEqual(errors, [], json.dumps(reply))
        return reply


def tree(root: str, files: dict) -> str:
    for path, text in files.items():
        target = Path(root, path)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(text if isinstance(text, bytes) else text.encode("utf-8"))
    return root


def fake_binary(directory: str, name: str, script: str) -> str:
    """A stand-in binary: a shell script with its run bit."""
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n" + script + "\n")
    os.chmod(path, 0o755)
    return path


def make_executable(path: str) -> None:
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
