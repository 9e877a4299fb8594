#!/usr/bin/env python3
"""Checks the protocol's JSON Schemas (schema/*.schema.json) both ways.

Every request and reply that the protocol and end-to-end tests logged (see
tests/support/protocol_log.h) must be judged by the schemas as the sidecar
judged it: a request that decodes is accepted and one that does not is
rejected; every reply is accepted, has its members in the fixed order and is
written compactly. Hand-made wrong requests and replies must be rejected and
hand-made right ones accepted. A schema that accepts a wrong document or
rejects a right one fails the check.

Documents are read as the sidecar reads them, which the JSON data model of a
schema cannot say: a number with a sign, fraction or exponent is no integer
(-0, 2E2), a member named twice is refused, and NaN or Infinity is no JSON.

Usage: check_schemas.py --schemas DIR [--log FILE]
"""

import argparse
import copy
import decimal
import json
import sys

import jsonschema

REQUEST_MEMBERS = ["op", "root", "path", "pattern", "max_results", "max_visited", "walltime_ms",
                   "max_file_bytes", "exclude_dirs"]
TEXT_MEMBERS = ["op", "root", "path", "pattern"]
# Refusals that come before a request is decoded; those after it, and
# before the op is looked at (so the op may be any text); the refusal of
# the op, which the request schema (naming the served operations) shares.
UNDECODED = {"stdin", "bad_request"}
BEFORE_OP = {"bad_root", "bad_path", "sandbox_escape"}
UNSERVED = {"unsupported_op"}


class Members(dict):
    """A JSON object that remembers its members in the order written."""

    def __init__(self, pairs):
        super().__init__(pairs)
        self.pairs = pairs


class Unreadable(Exception):
    """The text is no document the sidecar would decode."""


class TooDeep(Exception):
    """The document nests deeper than Python's reader can follow."""


def read_json(data):
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise Unreadable(f"not UTF-8: {e}")

    def refuse_constant(name):
        raise Unreadable(f"{name} is no JSON")

    def integer(digits):
        # A minus sign makes a number that no unsigned member takes.
        return decimal.Decimal(digits) if digits.startswith("-") else int(digits)

    try:
        return json.loads(text, object_pairs_hook=Members, parse_constant=refuse_constant,
                          parse_float=decimal.Decimal, parse_int=integer)
    except RecursionError:
        raise TooDeep()
    except json.JSONDecodeError as e:
        raise Unreadable(str(e))


def has_surrogate(text):
    return any(0xD800 <= ord(c) <= 0xDFFF for c in text)


def request_problems(value):
    """What the decoder refuses beyond the schema: a known member named twice,
    and text members that are not Unicode text."""
    if isinstance(value, Members):
        names = [k for k, _ in value.pairs if k in REQUEST_MEMBERS]
        if len(names) != len(set(names)):
            return "a member named twice"
        texts = [value.get(k) for k in TEXT_MEMBERS]
        dirs = value.get("exclude_dirs")
    elif isinstance(value, list):
        texts = value[:4]
        dirs = value[8] if len(value) > 8 else None
    else:
        return None
    if isinstance(dirs, list):
        texts += dirs
    if any(isinstance(t, str) and has_surrogate(t) for t in texts):
        return "a lone surrogate in a text member"
    return None


class Checker:
    def __init__(self, schema_dir):
        with open(f"{schema_dir}/request.schema.json", encoding="utf-8") as f:
            self.request_schema = json.load(f, object_pairs_hook=Members)
        with open(f"{schema_dir}/reply.schema.json", encoding="utf-8") as f:
            self.reply_schema = json.load(f, object_pairs_hook=Members)
        for schema in (self.request_schema, self.reply_schema):
            jsonschema.Draft202012Validator.check_schema(schema)
        # The documents that decode whatever their op: the same definitions,
        # entered at $defs/document.
        document = {k: v for k, v in self.request_schema.items() if k in ("$schema", "$defs")}
        document["$ref"] = "#/$defs/document"
        self.request = jsonschema.Draft202012Validator(self.request_schema)
        self.document = jsonschema.Draft202012Validator(document)
        self.reply = jsonschema.Draft202012Validator(self.reply_schema)
        self.order = list(self.reply_schema["properties"].keys())
        defs = self.reply_schema["$defs"]
        self.match_order = list(defs["line_match"]["properties"].keys())
        self.error_order = list(defs["error"]["properties"].keys())
        self.failures = []
        self.counts = {}

    def count(self, what):
        self.counts[what] = self.counts.get(what, 0) + 1

    def fail(self, what, data, why):
        shown = data if len(data) <= 300 else data[:300] + b"..."
        self.failures.append(f"{what}: {why}\n    {shown!r}")

    # -- requests ---------------------------------------------------------

    def judge_request(self, data):
        """(decodes, served): whether the schemas accept the document as
        decodable, and as a request for an operation that is served."""
        value = read_json(data)
        if request_problems(value):
            return False, False
        decodes = self.document.is_valid(value)
        return decodes, decodes and self.request.is_valid(value)

    def expect_request(self, what, data, decodes, served=None):
        try:
            judged = self.judge_request(data)
        except Unreadable:
            judged = (False, False)
        except TooDeep:
            self.count("requests nested too deep for Python's reader (not judged)")
            return
        self.count("requests judged")
        if judged[0] != decodes:
            self.fail(what, data, "the request schema " + ("rejects" if decodes else "accepts")
                      + " a document that " + ("decodes" if decodes else "does not decode"))
        elif served is not None and judged[1] != served:
            self.fail(what, data, "the request schema " + ("rejects" if served else "accepts")
                      + " a request whose op is " + ("" if served else "not ") + "served")

    # -- replies ----------------------------------------------------------

    def reply_problems(self, data):
        """Why a reply line is wrong, or None; also its value."""
        if not data.endswith(b"\n") or data.count(b"\n") != 1:
            return "not exactly one line ending in a line feed", None
        try:
            value = read_json(data[:-1])
        except (Unreadable, TooDeep) as e:
            return f"unreadable: {e}", None
        errors = sorted(self.reply.iter_errors(value), key=lambda e: list(e.absolute_path))
        if errors:
            e = errors[0]
            return f"the reply schema rejects it at {'/'.join(map(str, e.absolute_path))}: {e.message}", value
        def names(obj):
            return [k for k, _ in obj.pairs]
        if names(value) != self.order:
            return f"members out of order: {names(value)}", value
        for m in value["matches"]:
            if names(m) != self.match_order:
                return f"match members out of order: {names(m)}", value
        if value["error"] is not None and names(value["error"]) != self.error_order:
            return f"error members out of order: {names(value['error'])}", value
        compact = json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n"
        if compact != data:
            return "not written compactly with the minimal escapes", value
        return None, value

    def expect_reply(self, what, data, right):
        problem, _ = self.reply_problems(data)
        if right and problem:
            self.fail(what, data, problem)
        elif not right and not problem:
            self.fail(what, data, "the reply schema accepts a wrong reply")

    # -- the log ----------------------------------------------------------

    def check_exchange(self, request, reply, status):
        what = "logged run"
        if status == -1:
            self.count("runs that did not exit (their test fails)")
            return
        if reply == b"" and status in (126, 127):
            # A wrapper or emulator could not be started (as when a test first
            # tries to run the binary as nobody); the test falls back.
            self.count("runs whose command could not be started")
            return
        self.count("replies checked")
        if reply == b"":
            if status != 101:
                self.fail(what, request, f"no reply, yet exit status {status}")
            return
        problem, value = self.reply_problems(reply)
        if problem:
            self.fail(what, reply, problem)
            return
        if status != (0 if value["ok"] else 2):
            self.fail(what, reply, f"exit status {status} after a reply with ok {value['ok']}")
        code = None if value["ok"] else value["error"]["code"]
        self.expect_request(what, request, decodes=code not in UNDECODED,
                            served=None if code in BEFORE_OP else code not in UNDECODED | UNSERVED)
        if code not in UNDECODED:
            try:
                sent = read_json(request)
                op = sent["op"] if isinstance(sent, dict) else sent[0]
                if value["op"] != op:
                    self.fail(what, reply, f"reply op {value['op']!r} for request op {op!r}")
            except TooDeep:
                pass

    def check_log(self, path):
        with open(path, "rb") as f:
            for number, line in enumerate(f, 1):
                fields = line.rstrip(b"\n").split(b"\t")
                if fields[0] == b"request" and len(fields) == 3:
                    self.expect_request(f"decoder test (log line {number})", bytes.fromhex(fields[1].decode()),
                                        decodes=fields[2] == b"1")
                elif fields[0] == b"exchange" and len(fields) == 4:
                    self.check_exchange(bytes.fromhex(fields[1].decode()), bytes.fromhex(fields[2].decode()),
                                        int(fields[3]))
                else:
                    self.failures.append(f"log line {number} is malformed")


# -- hand-made documents ----------------------------------------------------

def line(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n"


def reply(**members):
    base = {"ok": True, "backend": "vorasek-search-sidecar", "op": "grep",
            "matches": [{"path": "src/a.c", "line_number": 3, "line": "int x;"}], "paths": [],
            "visited": 5, "files_skipped_size": 1, "files_skipped_binary": 2, "dirs_pruned": 3,
            "elapsed_ms": 7, "truncated_reason": None, "error": None}
    for k, v in members.items():
        if v is DROP:
            del base[k]
        else:
            base[k] = v
    return base


def refusal(op, code, message, **members):
    value = reply(ok=False, op=op, matches=[], visited=0, files_skipped_size=0, files_skipped_binary=0,
                  dirs_pruned=0, elapsed_ms=0, error={"code": code, "message": message})
    value.update(members)
    return value


DROP = object()
U64 = 2**64 - 1
GLOB = dict(op="glob", matches=[], paths=["/w/a.c", "/w/b.c"])

RIGHT_REPLIES = [
    ("grep success", reply()),
    ("glob success", reply(**GLOB)),
    ("nothing found", reply(matches=[])),
    ("cut by max_results", reply(truncated_reason="max_results")),
    ("cut by visited", reply(truncated_reason="visited")),
    ("cut by walltime", reply(**GLOB, truncated_reason="walltime")),
    ("largest numbers", reply(visited=U64, elapsed_ms=2**128 - 1,
                              matches=[{"path": "", "line_number": U64, "line": "\t\"\\\u0001é/"}])),
    ("stdin", refusal("?", "stdin", "read stdin: stream did not contain valid UTF-8")),
    ("bad_request", refusal("?", "bad_request", "parse request: EOF while parsing a value at line 1 column 0")),
    ("bad_root", refusal("GREP", "bad_root", "canonicalize /nope: No such file or directory (os error 2)")),
    ("bad_path", refusal("glob", "bad_path", "canonicalize a\nb: No such file or directory (os error 2)")),
    ("sandbox_escape", refusal("x", "sandbox_escape", "path escapes root")),
    ("unsupported_op", refusal("", "unsupported_op", "unsupported op: ")),
    ("op ? refused later", refusal("?", "unsupported_op", "unsupported op: ?")),
    ("bad regex", refusal("grep", "bad_pattern", "invalid regex: regex parse error:\n    (\n    ^\nerror: x")),
    ("bad glob", refusal("glob", "bad_pattern", "invalid glob: error parsing glob '[': unclosed")),
]

BAD_ROOT = refusal("grep", "bad_root", "canonicalize /x: No such file or directory (os error 2)")
WRONG_REPLIES = [(f"missing {k}", reply(**{k: DROP})) for k in reply()] + [
    ("an extra member", dict(reply(), extra=1)),
    ("ok as a string", reply(ok="true")),
    ("another backend", reply(backend="ripgrep")),
    ("op null", reply(op=None)),
    ("success for another op", reply(op="Grep")),
    ("success with op ?", reply(op="?")),
    ("matches null", reply(matches=None)),
    ("a path as a number", reply(**dict(GLOB, paths=[1]))),
    ("grep success with paths", reply(paths=["/a"])),
    ("glob success with matches", reply(**dict(GLOB, matches=[{"path": "a", "line_number": 1, "line": "x"}]))),
    ("a match without line", reply(matches=[{"path": "a", "line_number": 1}])),
    ("a match with an extra member", reply(matches=[{"path": "a", "line_number": 1, "line": "x", "col": 1}])),
    ("line number 0", reply(matches=[{"path": "a", "line_number": 0, "line": "x"}])),
    ("line number as text", reply(matches=[{"path": "a", "line_number": "1", "line": "x"}])),
    ("negative counter", reply(visited=-1)),
    ("counter past 64 bits", reply(dirs_pruned=U64 + 1)),
    ("fractional counter", reply(files_skipped_size=1.5)),
    ("elapsed past 128 bits", reply(elapsed_ms=2**128)),
    ("unknown truncated_reason", reply(truncated_reason="max_visited")),
    ("truncated_reason false", reply(truncated_reason=False)),
    ("success with an error", reply(error={"code": "bad_root", "message": "canonicalize x: y (os error 2)"})),
    ("ok false without an error", reply(ok=False, matches=[], visited=0, files_skipped_size=0,
                                        files_skipped_binary=0, dirs_pruned=0, elapsed_ms=0)),
    ("unknown error code", refusal("grep", "bad_regex", "invalid regex: x")),
    ("error code in capitals", refusal("grep", "BAD_ROOT", "canonicalize /x: y (os error 2)")),
    ("error without message", refusal("grep", "bad_root", "x", error={"code": "bad_root"})),
    ("error with an extra member", refusal("grep", "bad_root", "x", error={
        "code": "bad_root", "message": "canonicalize /x: y (os error 2)", "errno": 2})),
    ("error as text", refusal("grep", "bad_root", "x", error="bad_root")),
    ("refusal with results", dict(BAD_ROOT, paths=["/a"])),
    ("refusal with a counter", dict(BAD_ROOT, visited=1)),
    ("refusal with elapsed time", dict(BAD_ROOT, elapsed_ms=1)),
    ("refusal with a truncated_reason", dict(BAD_ROOT, truncated_reason="walltime")),
    ("bad_request with the op", refusal("grep", "bad_request", "parse request: x at line 1 column 2")),
    ("stdin message", refusal("?", "stdin", "stream did not contain valid UTF-8")),
    ("bad_request without a position", refusal("?", "bad_request", "parse request: trailing characters")),
    ("bad_root without the os error", refusal("grep", "bad_root", "canonicalize /x: gone")),
    ("sandbox_escape message", refusal("grep", "sandbox_escape", "path escapes root: /x")),
    ("unsupported_op message", refusal("GREP", "unsupported_op", "unknown op GREP")),
    ("regex message for glob", refusal("glob", "bad_pattern", "invalid regex: x")),
    ("glob message for grep", refusal("grep", "bad_pattern", "invalid glob: x")),
]

# Texts that are right as values but wrongly written.
ORDER_AND_FORM = [
    ("members out of order", line({"backend": "vorasek-search-sidecar", **reply()})),
    ("match members out of order", line(reply()).replace(
        b'{"path":"src/a.c","line_number":3', b'{"line_number":3,"path":"src/a.c"')),
    ("error members out of order", line(BAD_ROOT).replace(
        b'"code":"bad_root","message":"canonicalize /x: No such file or directory (os error 2)"',
        b'"message":"canonicalize /x: No such file or directory (os error 2)","code":"bad_root"')),
    ("a space between tokens", line(reply()).replace(b'"ok":true', b'"ok": true')),
    ("no line feed", line(reply())[:-1]),
    ("carriage return and line feed", line(reply())[:-1] + b"\r\n"),
    ("solidus escaped", line(reply(**dict(GLOB, paths=["/a"]))).replace(b'"/a"', b'"\\/a"')),
    ("non-ASCII escaped", line(reply(matches=[{"path": "a", "line_number": 1, "line": "é"}])).replace(
        "é".encode(), b"\\u00e9")),
    ("a member named twice", line(reply())[:-2] + b',"error":null}\n'),
]

REQUIRED = '"op":"grep","root":"/r","path":"/r/src","pattern":"a+"'
RIGHT_REQUESTS = [
    ("object form", "{" + REQUIRED + "}"),
    ("array form, four elements", '["glob","/r","/r","*.c"]'),
    ("array form, nine elements", '["grep","r","p","x",1,2,3,4,["a","a"]]'),
    ("every member", "{" + REQUIRED + ',"max_results":0,"max_visited":0,"walltime_ms":0,"max_file_bytes":'
     + str(U64) + ',"exclude_dirs":[]}'),
    ("unknown members of any kind, repeated", '{"x":1e400,"x":{"a":[null,-1]},"OP":0,' + REQUIRED + "}"),
]

# (name, text, decodes): the wrong requests. Some decode and are then refused
# for their op; the others do not decode at all.
WRONG_REQUESTS = [(f"missing {k}", "{" + ",".join(m for m in REQUIRED.split(",") if not m.startswith(f'"{k}"'))
                   + "}", False) for k in TEXT_MEMBERS] + [
    ("op in capitals", '{"op":"GREP","root":"/r","path":"/r","pattern":"a"}', True),
    ("empty op, array form", '["","/r","/r","a"]', True),
    ("op null", '{"op":null,"root":"/r","path":"/r","pattern":"a"}', False),
    ("root as a number", '{"op":"grep","root":1,"path":"/r","pattern":"a"}', False),
    ("max_results -1", "{" + REQUIRED + ',"max_results":-1}', False),
    ("max_results -0", "{" + REQUIRED + ',"max_results":-0}', False),
    ("max_results 2E2", "{" + REQUIRED + ',"max_results":2E2}', False),
    ("walltime_ms 1.5", "{" + REQUIRED + ',"walltime_ms":1.5}', False),
    ("max_visited null", "{" + REQUIRED + ',"max_visited":null}', False),
    ("max_file_bytes as text", "{" + REQUIRED + ',"max_file_bytes":"12"}', False),
    ("max_file_bytes past 64 bits", "{" + REQUIRED + ',"max_file_bytes":' + str(U64 + 1) + "}", False),
    ("exclude_dirs null", "{" + REQUIRED + ',"exclude_dirs":null}', False),
    ("exclude_dirs as text", "{" + REQUIRED + ',"exclude_dirs":"a"}', False),
    ("exclude_dirs with a number", "{" + REQUIRED + ',"exclude_dirs":["a",1]}', False),
    ("array form, three elements", '["grep","/r","/r"]', False),
    ("array form, ten elements", '["grep","r","p","x",1,2,3,4,[],5]', False),
    ("array form, a wrong type", '["grep","r","p","x",null]', False),
    ("a known member twice", '{"op":"grep",' + REQUIRED + "}", False),
    ("a lone surrogate in the pattern", '{"op":"grep","root":"/r","path":"/r","pattern":"\\udc00"}', False),
    ("NaN", "{" + REQUIRED + ',"max_results":NaN}', False),
    ("a number", "5", False),
    ("two documents", "{" + REQUIRED + "}{}", False),
    ("a byte-order mark", "\ufeff{" + REQUIRED + "}", False),
]


def check_hand_made(checker):
    for name, value in RIGHT_REPLIES:
        checker.expect_reply(f"right reply ({name})", line(value), right=True)
    for name, value in WRONG_REPLIES:
        checker.expect_reply(f"wrong reply ({name})", line(value), right=False)
    for name, data in ORDER_AND_FORM:
        checker.expect_reply(f"wrongly written reply ({name})", data, right=False)
    for name, text in RIGHT_REQUESTS:
        checker.expect_request(f"right request ({name})", text.encode(), decodes=True, served=True)
    for name, text, decodes in WRONG_REQUESTS:
        checker.expect_request(f"wrong request ({name})", text.encode(), decodes=decodes, served=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schemas", required=True)
    parser.add_argument("--log")
    args = parser.parse_args()
    checker = Checker(args.schemas)
    check_hand_made(checker)
    if args.log:
        checker.check_log(args.log)
        if checker.counts.get("replies checked", 0) == 0:
            checker.failures.append(f"{args.log} holds no reply: the logging tests did not run")
    for what, n in sorted(checker.counts.items()):
        print(f"{n} {what}")
    for failure in checker.failures:
        print("FAILED " + failure)
    print(f"schema check: {len(checker.failures)} failures")
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())
