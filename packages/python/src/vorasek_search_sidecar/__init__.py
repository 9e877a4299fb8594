"""vorasek-search-sidecar for Python: one confined grep or glob per call, run
by the native binary that this package's platform wheel carries.

    from vorasek_search_sidecar import search
    reply = search({"op": "grep", "root": ".", "path": "src", "pattern": "TODO"})
"""

from ._binary import BINARY_ENV, PACKAGE_BIN_DIR, describe_executable, find_binary, wrong_format
from ._errors import (
    AbnormalExitError,
    BinaryCandidate,
    BinaryNotFoundError,
    DeadlineExceededError,
    KilledError,
    ReplyInvalidError,
    ReplyTooLargeError,
    ReplyUnparsableError,
    RequestInvalidError,
    SchemaFault,
    SidecarError,
    SpawnFailedError,
    UnexpectedExitError,
)
from ._schema import SchemaChecker, reply_schema, request_schema
from ._search import DEFAULT_GRACE_MS, DEFAULT_MAX_REPLY_BYTES, search
from ._types import Reply, ReplyError, ReplyLineMatch, Request, RequestArrayForm, RequestObjectForm

__version__ = "0.1.0"

__all__ = [
    "AbnormalExitError", "BINARY_ENV", "BinaryCandidate", "BinaryNotFoundError", "DEFAULT_GRACE_MS",
    "DEFAULT_MAX_REPLY_BYTES", "DeadlineExceededError", "KilledError", "PACKAGE_BIN_DIR", "Reply",
    "ReplyError", "ReplyInvalidError", "ReplyLineMatch", "ReplyTooLargeError", "ReplyUnparsableError",
    "Request", "RequestArrayForm", "RequestInvalidError", "RequestObjectForm", "SchemaChecker",
    "SchemaFault", "SidecarError", "SpawnFailedError", "UnexpectedExitError", "describe_executable",
    "find_binary", "reply_schema", "request_schema", "search", "wrong_format",
]
