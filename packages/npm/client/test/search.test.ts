// The client against the real binary from the installed platform package.
import assert from "node:assert/strict";
import { existsSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import {
  findBinary,
  ReplyTooLargeError,
  RequestInvalidError,
  search,
  type Request,
} from "vorasek-search-sidecar";
import { scratch, tree, valid } from "./helpers";

test("the binary comes from the platform package", () => {
  const found = findBinary({ env: { PATH: "" } });
  assert.equal(found.source, "package");
  assert.match(found.path, /node_modules\/@vorasek-search-sidecar\/linux-(x64|arm64)\/bin\/vorasek-search-sidecar$/);
});

describe("searches", () => {
  const root = tree(scratch(), {
    "src/a.ts": "const needle = 1;\nother\nneedle again\n",
    "src/b/c.ts": "no match here\n",
    "src/b/d.md": "a needle in markdown\n",
    "node_modules/x/needle.ts": "needle\n",
  });

  test("grep finds lines, relative to the root, in walk order", async () => {
    const reply = valid(await search({ op: "grep", root, path: join(root, "src"), pattern: "needle" }));
    assert.ok(reply.ok);
    assert.deepEqual(reply.matches, [
      { path: "src/a.ts", line_number: 1, line: "const needle = 1;" },
      { path: "src/a.ts", line_number: 3, line: "needle again" },
      { path: "src/b/d.md", line_number: 1, line: "a needle in markdown" },
    ]);
    assert.deepEqual(reply.paths, []);
    assert.equal(reply.truncated_reason, null);
  });

  test("glob finds full paths; excluded directories are pruned", async () => {
    const reply = valid(await search({ op: "glob", root, path: root, pattern: "**/*.ts" }));
    assert.deepEqual(reply.paths, [join(root, "src/a.ts"), join(root, "src/b/c.ts")]);
    assert.equal(reply.dirs_pruned, 1);
  });

  test("the array form and a relative root against cwd", async () => {
    const reply = valid(await search(["grep", ".", "src/b", "needle"], { cwd: root }));
    assert.deepEqual(reply.matches, [{ path: "src/b/d.md", line_number: 1, line: "a needle in markdown" }]);
  });

  test("refusals are replies with ok false and their code", async () => {
    const outside = scratch();
    const cases: [string, Request, string][] = [
      ["missing root", { op: "grep", root: join(root, "nope"), path: root, pattern: "x" }, "bad_root"],
      ["missing path", { op: "grep", root, path: join(root, "nope"), pattern: "x" }, "bad_path"],
      ["path outside root", { op: "glob", root, path: outside, pattern: "*" }, "sandbox_escape"],
      ["bad regex", { op: "grep", root, path: root, pattern: "(" }, "bad_pattern"],
      ["bad glob", { op: "glob", root, path: root, pattern: "[" }, "bad_pattern"],
    ];
    for (const [name, request, code] of cases) {
      const reply = valid(await search(request));
      assert.equal(reply.ok, false, name);
      if (!reply.ok) assert.equal(reply.error.code, code, name);
    }
  });

  test("max_results cuts the reply and says so", async () => {
    const many = tree(scratch(), Object.fromEntries([...Array(10).keys()].map((i) => [`f${i}.txt`, "needle\n"])));
    const grep = valid(await search({ op: "grep", root: many, path: many, pattern: "needle", max_results: 3 }));
    assert.deepEqual(grep.matches.map((m) => m.path), ["f0.txt", "f1.txt", "f2.txt"]);
    assert.equal(grep.truncated_reason, "max_results");
    const glob = valid(await search({ op: "glob", root: many, path: many, pattern: "*.txt", max_results: 2 }));
    assert.equal(glob.paths.length, 2);
    assert.equal(glob.truncated_reason, "max_results");
  });

  test("a spent wall-clock budget is a success reply with truncated_reason walltime", async () => {
    const reply = valid(await search({ op: "grep", root, path: root, pattern: "needle", walltime_ms: 0 }));
    assert.equal(reply.ok, true);
    assert.equal(reply.truncated_reason, "walltime");
  });

  test("a reply past the byte cap is an error, not a cut reply", async () => {
    const long = tree(scratch(), { "min.js": `${"x".repeat(20000)}needle\n` });
    const request: Request = { op: "grep", root: long, path: long, pattern: "needle" };
    await assert.rejects(search(request, { maxReplyBytes: 4096 }), (e) => {
      assert.ok(e instanceof ReplyTooLargeError);
      assert.equal(e.maxReplyBytes, 4096);
      return true;
    });
    assert.equal(valid(await search(request, { maxReplyBytes: 30000 })).matches.length, 1);
  });
});

describe("symbolic links leading outside the root", () => {
  const base = scratch();
  const root = tree(join(base, "root"), { "inside.txt": "needle inside\n" });
  tree(join(base, "outside"), { "secret.txt": "needle outside\n" });
  symlinkSync(join(base, "outside"), join(root, "dirlink"));
  symlinkSync(join(base, "outside", "secret.txt"), join(root, "filelink.txt"));

  test("a target reached through one is refused", async () => {
    for (const path of [join(root, "dirlink"), join(root, "filelink.txt"), join(root, "dirlink", "secret.txt")]) {
      const reply = valid(await search({ op: "grep", root, path, pattern: "needle" }));
      assert.equal(reply.ok, false, path);
      if (!reply.ok) assert.equal(reply.error.code, "sandbox_escape", path);
    }
  });

  test("a walk does not follow them", async () => {
    const grep = valid(await search({ op: "grep", root, path: root, pattern: "needle" }));
    assert.deepEqual(grep.matches, [{ path: "inside.txt", line_number: 1, line: "needle inside" }]);
    const glob = valid(await search({ op: "glob", root, path: root, pattern: "**" }));
    assert.deepEqual(glob.paths, [join(root, "inside.txt")]);
  });
});

test("roots named with spaces, quotes, backslashes and non-ASCII text", async () => {
  const base = scratch();
  const names = ["with space", `it's "quoted"`, "back\\slash", "ünïcødé 日本語", "-starts-with-dash", "$(touch pwned)"];
  for (const name of names) {
    const root = tree(join(base, name), { [`${name}.txt`]: "needle\n" });
    const grep = valid(await search({ op: "grep", root, path: root, pattern: "needle" }, { cwd: base }));
    assert.deepEqual(grep.matches, [{ path: `${name}.txt`, line_number: 1, line: "needle" }], name);
    const glob = valid(await search({ op: "glob", root, path: root, pattern: "*.txt" }, { cwd: base }));
    assert.deepEqual(glob.paths, [join(root, `${name}.txt`)], name);
  }
  assert.ok(!existsSync(join(base, "pwned")), "a shell ran the root's name as a command");
});

test("64 concurrent calls get 64 replies, each its own", async () => {
  const n = 64;
  const root = tree(scratch(), Object.fromEntries([...Array(n).keys()].map((i) => [`f${i}.txt`, `token-${i}-end\n`])));
  const replies = await Promise.all(
    [...Array(n).keys()].map((i) =>
      i % 2 === 0
        ? search({ op: "grep", root, path: root, pattern: `token-${i}-end` })
        : search({ op: "glob", root, path: root, pattern: `f${i}.txt` }),
    ),
  );
  replies.forEach((reply, i) => {
    valid(reply);
    if (i % 2 === 0) assert.deepEqual(reply.matches, [{ path: `f${i}.txt`, line_number: 1, line: `token-${i}-end` }]);
    else assert.deepEqual(reply.paths, [join(root, `f${i}.txt`)]);
  });
});

describe("requests the schema refuses", () => {
  const cases: [string, unknown, string, string][] = [
    ["an op not served", { op: "grp", root: ".", path: ".", pattern: "x" }, "/op", "#/$defs/served_op/enum"],
    ["no pattern", { op: "grep", root: ".", path: "." }, "", "#/$defs/object_form/required"],
    ["a negative budget", { op: "grep", root: ".", path: ".", pattern: "x", max_results: -1 }, "/max_results", "#/$defs/uint64/minimum"],
    ["a fraction", { op: "grep", root: ".", path: ".", pattern: "x", walltime_ms: 1.5 }, "/walltime_ms", "#/$defs/uint64/type"],
    ["a name list that is a string", { op: "glob", root: ".", path: ".", pattern: "x", exclude_dirs: ".git" }, "/exclude_dirs", "#/$defs/exclude_dirs/type"],
    ["a name that is a number", { op: "glob", root: ".", path: ".", pattern: "x", exclude_dirs: [1] }, "/exclude_dirs/0", "#/$defs/exclude_dirs/items/type"],
    ["an array too short", ["grep", ".", "."], "", "#/$defs/array_form/minItems"],
    ["an array too long", ["grep", ".", ".", "x", 1, 1, 1, 1, [], "extra"], "/9", "#/$defs/array_form/items"],
    ["not a document", "grep", "", "#/$defs/document/oneOf"],
  ];
  for (const [name, request, instancePath, schemaPath] of cases) {
    test(`${name}: refused before anything is started`, async () => {
      await assert.rejects(search(request as Request, { binary: "/nonexistent/binary" }), (e) => {
        assert.ok(e instanceof RequestInvalidError, String(e));
        assert.ok(
          e.faults.some((f) => f.instancePath === instancePath && f.schemaPath === schemaPath),
          JSON.stringify(e.faults),
        );
        assert.ok(e.message.includes(schemaPath));
        return true;
      });
    });
  }

  test("unchecked, the process refuses them itself", async () => {
    const dir = scratch();
    const expected: [unknown, string][] = [
      [{ op: "grp", root: dir, path: dir, pattern: "x" }, "unsupported_op"],
      [{ op: "grep", root: dir, path: dir }, "bad_request"],
      [{ op: "grep", root: dir, path: dir, pattern: "x", max_results: -1 }, "bad_request"],
    ];
    for (const [request, code] of expected) {
      const reply = valid(await search(request as Request, { validateRequest: false }));
      assert.equal(reply.ok, false);
      if (!reply.ok) assert.equal(reply.error.code, code);
    }
  });
});
