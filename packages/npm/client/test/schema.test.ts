// The client's own schema check against Ajv's, and the generated types
// against the requests and replies they must take and refuse. The second
// part is checked when this file compiles: each @ts-expect-error must meet
// an error.
import assert from "node:assert/strict";
import { test } from "node:test";
import { replySchema, requestSchema, type Reply, type Request } from "vorasek-search-sidecar";
import { ajvReply, ajvRequest } from "./helpers";

const reply = {
  ok: true, backend: "vorasek-search-sidecar", op: "grep", matches: [{ path: "a", line_number: 1, line: "x" }], paths: [],
  visited: 2, files_skipped_size: 0, files_skipped_binary: 0, dirs_pruned: 0, elapsed_ms: 3, truncated_reason: null, error: null,
};
const refusal = {
  ...reply, ok: false, matches: [], visited: 0, elapsed_ms: 0,
  error: { code: "bad_pattern", message: "invalid regex: unclosed group" },
};

test("the client's checker and Ajv agree on requests and replies", () => {
  const requests: unknown[] = [
    { op: "grep", root: ".", path: ".", pattern: "x" },
    { op: "glob", root: ".", path: ".", pattern: "x", max_results: 0, exclude_dirs: [], unknown_member: 1 },
    ["grep", ".", ".", "x"], ["grep", ".", ".", "x", 1, 2, 3, 4, ["a"]],
    { op: "grep", root: ".", path: ".", pattern: "x", max_visited: 2 ** 63 },
    { op: "grep", root: ".", path: ".", pattern: "x", max_visited: 2 ** 65 },
    { op: "Grep", root: ".", path: ".", pattern: "x" }, { op: "grep", root: 1, path: ".", pattern: "x" },
    ["glob", ".", ".", "x", "1"], ["glob", ".", "."], [], {}, null, 3, "x", true,
  ];
  const replies: unknown[] = [
    reply, refusal,
    { ...reply, op: "glob" }, { ...reply, paths: ["/a"] }, { ...reply, truncated_reason: "walltime" },
    { ...reply, truncated_reason: "time" }, { ...reply, backend: "other" }, { ...reply, extra: 1 },
    { ...refusal, visited: 1 }, { ...refusal, error: { code: "bad_pattern", message: "no prefix" } },
    { ...refusal, op: "grep", error: { code: "bad_request", message: "parse request: x at line 1 column 2" } },
    { ...refusal, op: "?", error: { code: "bad_request", message: "parse request: x at line 1 column 2" } },
    { ...refusal, error: { code: "sandbox_escape", message: "path escapes root" } },
    { ...refusal, error: null }, { ...reply, matches: [{ path: "a", line_number: 0, line: "x" }] },
  ];
  for (const r of requests) assert.equal(requestSchema().check(r).length === 0, ajvRequest(r), JSON.stringify(r));
  for (const r of replies) assert.equal(replySchema().check(r).length === 0, ajvReply(r), JSON.stringify(r));
});

test("the types take the protocol's requests and narrow replies on ok", () => {
  const requests: Request[] = [
    { op: "grep", root: ".", path: "src", pattern: "x" },
    { op: "glob", root: ".", path: ".", pattern: "*.c", max_results: 5, exclude_dirs: [] },
    ["grep", ".", "src", "x"],
    ["glob", ".", ".", "*.c", 10, 100, 1000, 1, [".git"]],
    // @ts-expect-error: an op that is not served
    { op: "grp", root: ".", path: ".", pattern: "x" },
    // @ts-expect-error: a misspelt member
    { op: "grep", root: ".", path: ".", pattern: "x", max_result: 5 },
    // @ts-expect-error: a member of the wrong type
    { op: "grep", root: ".", path: ".", pattern: "x", walltime_ms: "5" },
    // @ts-expect-error: too few elements
    ["grep", ".", "."],
    // @ts-expect-error: too many elements
    ["grep", ".", ".", "x", 1, 1, 1, 1, [], 1],
  ];
  assert.equal(requests.length, 9);

  const describe = (r: Reply): string => {
    if (r.ok) {
      const none: null = r.error;
      return `${r.matches.length + r.paths.length} results${none ?? ""}`;
    }
    const empty: [] = r.matches;
    return `${r.error.code}: ${r.error.message}${empty.length}`;
  };
  assert.equal(describe(reply as Reply), "1 results");
  assert.equal(describe(refusal as Reply), "bad_pattern: invalid regex: unclosed group0");
});
