// Every way a run can go wrong without a reply ends in its own error, never
// in an empty result. Stand-in binaries play the faulty process.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { copyFileSync, readFileSync, writeFileSync, chmodSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import {
  AbnormalExitError,
  AbortedError,
  BinaryNotFoundError,
  DeadlineExceededError,
  findBinary,
  KilledError,
  ReplyInvalidError,
  ReplyUnparsableError,
  search,
  SidecarError,
  SpawnFailedError,
  UnexpectedExitError,
  type Request,
} from "vorasek-search-sidecar";
import { fakeBinary, scratch } from "./helpers";

const dir = scratch();
const request: Request = { op: "grep", root: dir, path: dir, pattern: "x" };
const okReply = `{"ok":true,"backend":"vorasek-search-sidecar","op":"grep","matches":[],"paths":[],"visited":1,"files_skipped_size":0,"files_skipped_binary":0,"dirs_pruned":0,"elapsed_ms":0,"truncated_reason":null,"error":null}`;
const refusal = `{"ok":false,"backend":"vorasek-search-sidecar","op":"grep","matches":[],"paths":[],"visited":0,"files_skipped_size":0,"files_skipped_binary":0,"dirs_pruned":0,"elapsed_ms":0,"truncated_reason":null,"error":{"code":"bad_root","message":"canonicalize x: No such file or directory (os error 2)"}}`;

async function failsWith<T extends SidecarError>(
  promise: Promise<unknown>,
  type: abstract new (...args: any[]) => T,
  check: (e: T) => void = () => {},
): Promise<void> {
  await assert.rejects(promise, (e) => {
    assert.ok(e instanceof type, `expected ${type.name}, got ${e}`);
    check(e);
    return true;
  });
}

describe("the process ends without a reply", () => {
  test("exit status 101 carries what it wrote to standard error", async () => {
    const binary = fakeBinary(dir, "exit101", "cat >/dev/null\necho 'out of file descriptors' >&2\nexit 101");
    await failsWith(search(request, { binary }), AbnormalExitError, (e) => {
      assert.equal(e.stderr, "out of file descriptors\n");
      assert.match(e.message, /\(exit status 101\): out of file descriptors$/);
    });
  });

  test("an exit status the protocol does not have", async () => {
    const binary = fakeBinary(dir, "exit1", "echo 'something else' >&2\nexit 1");
    await failsWith(search(request, { binary }), UnexpectedExitError, (e) => assert.equal(e.status, 1));
  });

  test("killed by a signal", async () => {
    const binary = fakeBinary(dir, "segv", "kill -SEGV $$");
    await failsWith(search(request, { binary }), KilledError, (e) => assert.equal(e.signal, "SIGSEGV"));
  });

  test("no answer before walltime_ms plus grace: killed", async () => {
    const binary = fakeBinary(dir, "hang", "exec sleep 600");
    await failsWith(search({ ...request, walltime_ms: 50 }, { binary, graceMs: 50 }), DeadlineExceededError, (e) =>
      assert.equal(e.afterMs, 100),
    );
  });

  test("the caller aborts: killed", async () => {
    const binary = fakeBinary(dir, "hang2", "exec sleep 600");
    const abort = new AbortController();
    const running = search(request, { binary, signal: abort.signal });
    setTimeout(() => abort.abort(), 20);
    await failsWith(running, AbortedError);
  });
});

describe("what it wrote is not a reply", () => {
  const cases: [string, string, new (...a: any[]) => SidecarError, RegExp][] = [
    ["nothing", "exit 0", ReplyUnparsableError, /standard output is empty/],
    ["not JSON", "echo 'Segmentation fault'; exit 0", ReplyUnparsableError, /not JSON/],
    ["no line feed", `printf '%s' '${okReply}'`, ReplyUnparsableError, /no line feed/],
    ["two lines", `echo '${okReply}'; echo '${okReply}'`, ReplyUnparsableError, /more than one line/],
    ["not UTF-8", `printf '\\377\\n'`, ReplyUnparsableError, /not UTF-8/],
    ["a member the schema lacks", `echo '${okReply.replace('"error":null', '"error":null,"extra":1')}'`, ReplyInvalidError, /extra/],
    ["a refusal with status 0", `echo '${refusal}'`, ReplyInvalidError, /exit status 0/],
    ["a success with status 2", `echo '${okReply}'; exit 2`, ReplyInvalidError, /exit status 2/],
  ];
  cases.forEach(([name, script, type, message], i) => {
    test(name, async () => {
      const binary = fakeBinary(dir, `bad-reply-${i}`, `cat >/dev/null\n${script}`);
      await failsWith(search(request, { binary }), type, (e) => assert.match(e.message, message));
    });
  });

  test("a refusal with status 2 is a reply", async () => {
    const binary = fakeBinary(dir, "refuses", `cat >/dev/null\necho '${refusal}'\nexit 2`);
    const reply = await search(request, { binary });
    assert.equal(reply.ok, false);
  });

  test("unchecked, a reply the schema refuses still must agree with the exit status", async () => {
    const binary = fakeBinary(dir, "odd", `cat >/dev/null\necho '{"ok":true,"anything":1}'`);
    assert.deepEqual(await search(request, { binary, validateReply: false }), { ok: true, anything: 1 });
    const wrong = fakeBinary(dir, "odd2", `cat >/dev/null\necho '{"ok":true}'\nexit 2`);
    await failsWith(search(request, { binary: wrong, validateReply: false }), ReplyInvalidError);
  });
});

describe("the binary cannot be started", () => {
  // A copy of the real binary that claims another processor in its header.
  function foreignCopy(name: string, machine: number): string {
    const file = join(dir, name);
    copyFileSync(findBinary().path, file);
    const bytes = readFileSync(file);
    bytes.writeUInt16LE(machine, 18);
    writeFileSync(file, bytes);
    chmodSync(file, 0o755);
    return file;
  }
  const other = process.arch === "arm64" ? { machine: 0x3e, arch: "x64" } : { machine: 0xb7, arch: "arm64" };

  test("another processor's binary: a typed error, not a shell's complaint", async () => {
    const binary = foreignCopy("foreign", other.machine);
    await failsWith(search(request, { binary }), SpawnFailedError, (e) => {
      assert.equal(e.wrongFormat, true);
      assert.equal(e.errno, "ENOEXEC");
      assert.match(e.message, new RegExp(`ELF executable for ${other.arch}, and this system is linux-${process.arch}`));
    });
  });

  test("a file in no executable format", async () => {
    const file = join(dir, "garbage");
    writeFileSync(file, "rm -rf nothing-here\0\x01\x02");
    chmodSync(file, 0o755);
    await failsWith(search(request, { binary: file }), SpawnFailedError, (e) => assert.equal(e.wrongFormat, true));
  });

  test("a file without its run bit", async () => {
    const file = join(dir, "no-run-bit");
    writeFileSync(file, "#!/bin/sh\n");
    chmodSync(file, 0o644);
    await failsWith(search(request, { binary: file }), BinaryNotFoundError, (e) =>
      assert.deepEqual(e.tried, [{ source: "option", path: file, reason: "not executable (no run permission)" }]),
    );
  });

  test("a missing binary", async () => {
    await failsWith(search(request, { binary: join(dir, "nope") }), BinaryNotFoundError);
    await failsWith(search(request, { env: { VORASEK_SEARCH_SIDECAR_BINARY: join(dir, "nope"), PATH: "/usr/bin" } }), BinaryNotFoundError);
  });

  test("a script whose interpreter is missing", async () => {
    const binary = join(dir, "no-interpreter");
    writeFileSync(binary, "#!/nonexistent/interpreter\n");
    chmodSync(binary, 0o755);
    await failsWith(search(request, { binary }), SpawnFailedError, (e) => assert.equal(e.errno, "ENOENT"));
  });

  // A child that failed to start has no process id, and killing it would
  // signal the caller's own process group. Run in a group of its own, so
  // that such a kill ends only that host.
  test("aborted at once after a start that failed: only the start fails, the caller lives", async () => {
    const binary = join(dir, "no-interpreter-aborted");
    writeFileSync(binary, "#!/nonexistent/interpreter\n");
    chmodSync(binary, 0o755);
    const host = `
      const { search } = require(${JSON.stringify(require.resolve("vorasek-search-sidecar"))});
      const abort = new AbortController();
      const running = search(${JSON.stringify(request)}, { binary: ${JSON.stringify(binary)}, signal: abort.signal });
      abort.abort();
      running.then(() => console.log("a reply"), (e) => console.log(e.constructor.name));`;
    const child = spawn(process.execPath, ["-e", host], { detached: true, stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (chunk) => (out += chunk));
    const [status, signal] = await once(child, "close");
    assert.deepEqual({ status, signal, out }, { status: 0, signal: null, out: "SpawnFailedError\n" });
  });
});

test("a process that exits before reading its input is judged by its exit", async () => {
  const binary = fakeBinary(dir, "early", "exit 101");
  const big: Request = { ...request, exclude_dirs: Array(20000).fill("a-directory-name") };
  await failsWith(search(big, { binary }), AbnormalExitError);
});
