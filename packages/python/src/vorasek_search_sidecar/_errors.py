"""Every way a search can fail without a reply, as its own exception class.

A reply with ``ok`` false is not among them: :func:`search` returns it.
"""

from typing import Any, List, NamedTuple


class SchemaFault(NamedTuple):
    """A place where a request or reply does not satisfy its schema."""

    #: JSON Pointer to the faulty value ("" for the whole document).
    instance_path: str
    #: Where in the schema the failing keyword is, as "#/$defs/uint64/minimum".
    schema_path: str
    message: str

    def __str__(self) -> str:
        return f"{self.instance_path or '(document)'}: {self.message} (schema {self.schema_path})"


class BinaryCandidate(NamedTuple):
    """One place the binary was looked for, and why it was not taken."""

    source: str  # "argument", "package", "env" or "PATH"
    path: str
    reason: str


class SidecarError(Exception):
    """The base of every error a search raises instead of returning a reply."""

    code = "SIDECAR_ERROR"

    def __reduce__(self) -> Any:
        # Each subclass takes its own arguments, not its message: a copy (as
        # a process pool makes to hand the error over) is rebuilt from the
        # message and the attributes instead of through __init__.
        return (_rebuilt, (type(self), self.args, self.__dict__))


def _rebuilt(cls: Any, args: Any, state: Any) -> "SidecarError":
    error = Exception.__new__(cls, *args)
    error.args = args
    error.__dict__.update(state)
    return error


class RequestInvalidError(SidecarError):
    """The request does not satisfy the request schema; nothing was started."""

    code = "REQUEST_INVALID"

    def __init__(self, faults: List[SchemaFault]) -> None:
        self.faults = faults
        super().__init__("request does not match the request schema: " + "; ".join(map(str, faults)))


class BinaryNotFoundError(SidecarError):
    """No binary was found; ``tried`` lists every place looked at, in order."""

    code = "BINARY_NOT_FOUND"

    def __init__(self, tried: List[BinaryCandidate], hint: str) -> None:
        self.tried = tried
        lines = "".join(f"\n  {c.source}: {c.path} ({c.reason})" for c in tried)
        super().__init__(f"no vorasek-search-sidecar binary found; tried:{lines}\n{hint}")


class SpawnFailedError(SidecarError):
    """The binary could not be started.

    ``wrong_format`` is set when it is not an executable for this system
    (ENOEXEC, or Windows' ERROR_BAD_EXE_FORMAT): another processor's or
    another system's build, or no executable at all.
    """

    code = "SPAWN_FAILED"

    def __init__(self, binary: str, errno_name: str, detail: str) -> None:
        self.binary = binary
        self.errno_name = errno_name
        self.wrong_format = errno_name in ("ENOEXEC", "ERROR_BAD_EXE_FORMAT")
        super().__init__(f"cannot start {binary}: {detail}")


class DeadlineExceededError(SidecarError):
    """The process gave no reply within walltime_ms plus the grace period and was killed."""

    code = "DEADLINE_EXCEEDED"

    def __init__(self, binary: str, after_ms: float) -> None:
        self.binary = binary
        self.after_ms = after_ms
        super().__init__(f"{binary} gave no reply within {after_ms:g} ms and was killed")


class KilledError(SidecarError):
    """The process was ended by a signal this client did not send."""

    code = "KILLED"

    def __init__(self, binary: str, signal: str, stderr: str) -> None:
        self.binary = binary
        self.signal = signal
        self.stderr = stderr
        super().__init__(f"{binary} was killed by {signal}" + (f": {stderr.strip()}" if stderr.strip() else ""))


class AbnormalExitError(SidecarError):
    """Exit status 101: the process wrote no reply; ``stderr`` says why.

    The reply could not be written, memory or file descriptors ran out, or an
    internal invariant broke.
    """

    code = "ABNORMAL_EXIT"
    status = 101

    def __init__(self, binary: str, stderr: str) -> None:
        self.binary = binary
        self.stderr = stderr
        text = stderr.strip() or "(nothing on standard error)"
        super().__init__(f"{binary} ended without a reply (exit status 101): {text}")


class UnexpectedExitError(SidecarError):
    """An exit status the protocol does not have (0, 2 and 101 are its only ones)."""

    code = "UNEXPECTED_EXIT"

    def __init__(self, binary: str, status: int, stderr: str) -> None:
        self.binary = binary
        self.status = status
        self.stderr = stderr
        super().__init__(f"{binary} exited with status {status}" + (f": {stderr.strip()}" if stderr.strip() else ""))


class ReplyTooLargeError(SidecarError):
    """The reply grew past the byte cap; the process was killed."""

    code = "REPLY_TOO_LARGE"

    def __init__(self, binary: str, max_reply_bytes: int) -> None:
        self.binary = binary
        self.max_reply_bytes = max_reply_bytes
        super().__init__(
            f"{binary} wrote more than {max_reply_bytes} bytes of reply and was killed (see max_reply_bytes)"
        )


class ReplyUnparsableError(SidecarError):
    """Standard output did not hold exactly one JSON line."""

    code = "REPLY_UNPARSABLE"

    def __init__(self, binary: str, status: int, output: bytes, detail: str, stderr: str) -> None:
        self.binary = binary
        self.status = status
        self.output = output
        self.stderr = stderr
        super().__init__(f"{binary} exited with status {status} without a reply line: {detail}")


class ReplyInvalidError(SidecarError):
    """The reply parsed but does not satisfy the reply schema, or contradicts the exit status."""

    code = "REPLY_INVALID"

    def __init__(self, binary: str, reply: Any, faults: List[SchemaFault]) -> None:
        self.binary = binary
        self.reply = reply
        self.faults = faults
        super().__init__(f"{binary} replied with something the reply schema refuses: " + "; ".join(map(str, faults)))
