"""One search: start the process without a shell, hand it the request, read
its reply line, and turn whatever happened into a reply or an error."""

import errno
import json
import math
import os
import signal
import subprocess
import sys
import threading
import time
from typing import Any, List, Mapping, Optional, cast

from ._binary import find_binary, wrong_format
from ._errors import (
    AbnormalExitError,
    DeadlineExceededError,
    KilledError,
    ReplyInvalidError,
    ReplyTooLargeError,
    ReplyUnparsableError,
    RequestInvalidError,
    SchemaFault,
    SpawnFailedError,
    UnexpectedExitError,
)
from ._schema import reply_schema, request_schema
from ._types import Reply, Request

DEFAULT_MAX_REPLY_BYTES = 64 * 1024 * 1024
DEFAULT_GRACE_MS = 2000
_DEFAULT_WALLTIME_MS = 8000
_STDERR_KEPT = 64 * 1024
_ERROR_BAD_EXE_FORMAT = 193
# The longest timed wait taken on every system (Windows counts one in 32-bit
# milliseconds); past it the process's own walltime_ms is what ends it.
_LONGEST_WAIT_MS = 2**31 - 1


def _walltime_of(request: Any) -> float:
    if isinstance(request, (list, tuple)):
        value = request[6] if len(request) > 6 else None
    elif isinstance(request, dict):
        value = request.get("walltime_ms")
    else:
        value = None
    if isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value) and value >= 0:
        return float(value)
    return float(_DEFAULT_WALLTIME_MS)


def _plain(value: Any) -> Any:
    """The request as JSON takes it: a whole float becomes an integer, since
    the process reads numbers as plain digits only."""
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    return value


def _spawn_failure(binary: str, e: OSError) -> SpawnFailedError:
    if getattr(e, "winerror", None) == _ERROR_BAD_EXE_FORMAT:
        return SpawnFailedError(binary, "ERROR_BAD_EXE_FORMAT", "not an executable for this system")
    name = errno.errorcode.get(e.errno or 0, "UNKNOWN")
    detail = {
        "ENOENT": "no such file, or the program loader it names is missing (ENOENT)",
        "EACCES": "permission denied (EACCES)",
        "ENOEXEC": "not an executable for this system (ENOEXEC)",
    }.get(name, f"{e.strerror or e} ({name})")
    return SpawnFailedError(binary, name, detail)


def _signal_name(number: int) -> str:
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"


def search(
    request: Request,
    *,
    binary: Optional[str] = None,
    cwd: Optional[str] = None,
    env: Optional[Mapping[str, str]] = None,
    max_reply_bytes: int = DEFAULT_MAX_REPLY_BYTES,
    grace_ms: float = DEFAULT_GRACE_MS,
    validate_request: bool = True,
    validate_reply: bool = True,
) -> Reply:
    """Runs one search and returns its reply, also when the reply reports a
    refusal (``ok`` false, with ``error["code"]``); raises a SidecarError
    subclass when there is no reply to give.

    ``binary`` is the program to run (else see :func:`find_binary`); ``cwd``
    its working directory, against which a relative root and path resolve;
    ``env`` the environment for finding it and for the process. Past
    ``max_reply_bytes`` of output, or ``grace_ms`` after the request's
    walltime_ms, the process is killed.
    """
    if validate_request:
        faults = request_schema().check(request)
        if faults:
            raise RequestInvalidError(faults)
    path = find_binary(binary, env=env)
    refusal = wrong_format(path)
    if refusal:
        raise SpawnFailedError(path, "ENOEXEC", f"not an executable for this system: {refusal}")
    text = json.dumps(_plain(request)).encode("utf-8")
    deadline_ms = _walltime_of(request) + grace_ms

    flags = getattr(subprocess, "CREATE_NO_WINDOW", 0)
    try:
        proc = subprocess.Popen(
            [path],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            cwd=cwd,
            env=None if env is None else dict(env),
            shell=False,
            close_fds=True,
            creationflags=flags,
        )
    except OSError as e:
        raise _spawn_failure(path, e) from e

    out: List[bytes] = []
    err: List[bytes] = []
    sizes = {"out": 0, "err": 0}
    killed_for: List[str] = []
    lock = threading.Lock()

    def kill(why: str) -> None:
        with lock:
            if not killed_for:
                killed_for.append(why)
        try:
            proc.kill()
        except OSError:
            pass

    def read_out() -> None:
        assert proc.stdout is not None
        while True:
            chunk = proc.stdout.read1(65536)
            if not chunk:
                return
            if killed_for:
                continue
            sizes["out"] += len(chunk)
            if sizes["out"] > max_reply_bytes:
                kill("cap")
            else:
                out.append(chunk)

    def read_err() -> None:
        assert proc.stderr is not None
        while True:
            chunk = proc.stderr.read1(65536)
            if not chunk:
                return
            if sizes["err"] < _STDERR_KEPT:
                err.append(chunk[: _STDERR_KEPT - sizes["err"]])
            sizes["err"] += len(chunk)

    def write_in() -> None:
        # A process that exits without reading its input closes the pipe;
        # what it did instead is judged by its exit.
        assert proc.stdin is not None
        try:
            proc.stdin.write(text)
            proc.stdin.close()
        except OSError:
            pass

    threads = [threading.Thread(target=t, daemon=True) for t in (write_in, read_out, read_err)]
    for t in threads:
        t.start()
    limit = deadline_ms / 1000 if deadline_ms < _LONGEST_WAIT_MS else None
    started = time.monotonic()
    try:
        try:
            # The reply's end is the end of standard output, which the
            # process closes as it exits. Waiting for it is a blocking wait;
            # Popen.wait with a timeout polls with sleeps of up to 50 ms,
            # which would add that much to every search.
            threads[1].join(timeout=limit)
            if threads[1].is_alive():
                raise subprocess.TimeoutExpired(proc.args, limit or 0)
            left = None if limit is None else max(0.0, limit - (time.monotonic() - started))
            proc.wait(timeout=left)
        except subprocess.TimeoutExpired:
            kill("deadline")
            proc.wait()
    except BaseException:
        kill("interrupted")
        proc.wait()
        raise
    for t in threads:
        t.join(timeout=5)
    for stream in (proc.stdin, proc.stdout, proc.stderr):
        try:
            stream.close()  # type: ignore[union-attr]
        except OSError:
            pass

    stderr = b"".join(err).decode("utf-8", "replace")
    status = proc.returncode
    if killed_for and killed_for[0] == "cap":
        raise ReplyTooLargeError(path, max_reply_bytes)
    if killed_for and killed_for[0] == "deadline":
        raise DeadlineExceededError(path, deadline_ms)
    if status < 0:
        raise KilledError(path, _signal_name(-status), stderr)
    if status == 101:
        raise AbnormalExitError(path, stderr)
    if status not in (0, 2):
        raise UnexpectedExitError(path, status, stderr)
    return _parse_reply(path, status, b"".join(out), stderr, validate_reply)


def _parse_reply(binary: str, status: int, data: bytes, stderr: str, validate: bool) -> Reply:
    def unparsable(detail: str) -> ReplyUnparsableError:
        return ReplyUnparsableError(binary, status, data, detail, stderr)

    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise unparsable("standard output is not UTF-8") from None
    if not text:
        raise unparsable("standard output is empty")
    end = text.find("\n")
    if end < 0:
        raise unparsable("the reply line has no line feed")
    if end != len(text) - 1:
        raise unparsable("more than one line on standard output")
    try:
        reply = json.loads(text[:end])
    except ValueError as e:
        raise unparsable(f"the reply line is not JSON: {e}") from None
    faults = reply_schema().check(reply) if validate else []
    ok = reply.get("ok") if isinstance(reply, dict) else None
    if not isinstance(ok, bool) or ok != (status == 0):
        faults.append(SchemaFault(
            "/ok", "#/properties/ok",
            f"is {json.dumps(ok)} after exit status {status} (0 goes with true, 2 with false)",
        ))
    if faults:
        raise ReplyInvalidError(binary, reply, faults)
    return cast(Reply, reply)
