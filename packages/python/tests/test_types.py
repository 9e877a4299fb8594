"""The generated TypedDicts against the schemas, and the client's own schema
check against python3-jsonschema's."""

from helpers import REPLY_SCHEMA, REQUEST_SCHEMA, TestCase, reply_validator, request_validator

from vorasek_search_sidecar import _types, reply_schema, request_schema

REPLY = {
    "ok": True, "backend": "vorasek-search-sidecar", "op": "grep", "matches": [{"path": "a", "line_number": 1, "line": "x"}],
    "paths": [], "visited": 2, "files_skipped_size": 0, "files_skipped_binary": 0, "dirs_pruned": 0, "elapsed_ms": 3,
    "truncated_reason": None, "error": None,
}
REFUSAL = dict(REPLY, ok=False, matches=[], visited=0, elapsed_ms=0,
               error={"code": "bad_pattern", "message": "invalid regex: unclosed group"})


class TypedDicts(TestCase):
    def test_members_and_their_requiredness_follow_the_schemas(self):
        defs = REQUEST_SCHEMA["$defs"]
        reply_defs = REPLY_SCHEMA["$defs"]
        cases = [
            (_types.Reply, REPLY_SCHEMA),
            (_types.RequestObjectForm, defs["object_form"]),
            (_types.ReplyLineMatch, reply_defs["line_match"]),
            (_types.ReplyError, reply_defs["error"]),
        ]
        for cls, schema in cases:
            with self.subTest(cls.__name__):
                self.assertEqual(set(cls.__annotations__), set(schema["properties"]))
                self.assertEqual(cls.__required_keys__, frozenset(schema["required"]))


class Checker(TestCase):
    def test_the_clients_checker_and_jsonschema_agree(self):
        requests = [
            {"op": "grep", "root": ".", "path": ".", "pattern": "x"},
            {"op": "glob", "root": ".", "path": ".", "pattern": "x", "max_results": 0, "exclude_dirs": [], "unknown": 1},
            ["grep", ".", ".", "x"], ["grep", ".", ".", "x", 1, 2, 3, 4, ["a"]],
            {"op": "grep", "root": ".", "path": ".", "pattern": "x", "max_visited": 2 ** 64 - 1},
            {"op": "grep", "root": ".", "path": ".", "pattern": "x", "max_visited": 2 ** 64},
            {"op": "grep", "root": ".", "path": ".", "pattern": "x", "max_visited": 5.0},
            {"op": "grep", "root": ".", "path": ".", "pattern": "x", "max_visited": False},
            {"op": "Grep", "root": ".", "path": ".", "pattern": "x"}, {"op": "grep", "root": 1, "path": ".", "pattern": "x"},
            ["glob", ".", ".", "x", "1"], ["glob", ".", "."], [], {}, None, 3, "x", True,
        ]
        replies = [
            REPLY, REFUSAL, dict(REPLY, op="glob"), dict(REPLY, paths=["/a"]), dict(REPLY, truncated_reason="walltime"),
            dict(REPLY, truncated_reason="time"), dict(REPLY, backend="other"), dict(REPLY, extra=1),
            dict(REPLY, ok=1), dict(REFUSAL, visited=1), dict(REFUSAL, visited=False),
            dict(REFUSAL, error={"code": "bad_pattern", "message": "no prefix"}),
            dict(REFUSAL, op="grep", error={"code": "bad_request", "message": "parse request: x at line 1 column 2"}),
            dict(REFUSAL, op="?", error={"code": "bad_request", "message": "parse request: x at line 1 column 2"}),
            dict(REFUSAL, error={"code": "sandbox_escape", "message": "path escapes root"}),
            dict(REFUSAL, error=None), dict(REPLY, matches=[{"path": "a", "line_number": 0, "line": "x"}]),
        ]
        for value in requests:
            with self.subTest(request=value):
                self.assertEqual(not request_schema().check(value), request_validator.is_valid(value))
        for value in replies:
            with self.subTest(reply=value):
                self.assertEqual(not reply_schema().check(value), reply_validator.is_valid(value))
