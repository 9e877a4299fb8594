// One search: start the process without a shell, hand it the request,
// read its reply line, and turn whatever happened into a reply or an error.
import { spawn, type ChildProcess } from "node:child_process";
import {
  AbnormalExitError,
  AbortedError,
  DeadlineExceededError,
  KilledError,
  ReplyInvalidError,
  ReplyTooLargeError,
  ReplyUnparsableError,
  RequestInvalidError,
  type SchemaFault,
  SpawnFailedError,
  UnexpectedExitError,
} from "./errors";
import { findBinary, wrongFormat } from "./binary";
import { replySchema, requestSchema } from "./schema";
import type { Reply, Request } from "./schema-types";

export interface SearchOptions {
  /** The binary to run; when given, it is the only one tried. */
  binary?: string;
  /** The working directory of the process, against which a relative root and path resolve. */
  cwd?: string;
  /** The environment for finding the binary and for the process (default: process.env). */
  env?: Record<string, string | undefined>;
  /** The most bytes of standard output read; past it the process is killed. Default 64 MiB. */
  maxReplyBytes?: number;
  /** How long past the request's walltime_ms to wait before killing the process. Default 2000 ms. */
  graceMs?: number;
  /** Check the request against the request schema before starting anything. Default true. */
  validateRequest?: boolean;
  /** Check the reply against the reply schema. Default true. */
  validateReply?: boolean;
  /** Kills the process and rejects with AbortedError when it fires. */
  signal?: AbortSignal;
}

export const DEFAULT_MAX_REPLY_BYTES = 64 * 1024 * 1024;
export const DEFAULT_GRACE_MS = 2000;
const DEFAULT_WALLTIME_MS = 8000;
const STDERR_KEPT = 64 * 1024;
const LONGEST_TIMER = 2 ** 31 - 1;

function walltimeOf(request: unknown): number {
  const value = Array.isArray(request) ? request[6] : (request as { walltime_ms?: unknown } | null)?.walltime_ms;
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : DEFAULT_WALLTIME_MS;
}

function spawnDetail(code: string, message: string): string {
  switch (code) {
    case "ENOENT":
      return "no such file, or the program loader it names is missing (ENOENT)";
    case "EACCES":
      return "permission denied (EACCES)";
    case "ENOEXEC":
    case "EFTYPE":
      return `not an executable for this system (${code})`;
    default:
      return message;
  }
}

/**
 * Runs one search. Resolves with the reply, also when it reports a refusal
 * (ok false, with error.code); rejects with a SidecarError subclass when
 * there is no reply to give.
 */
export function search(request: Request, options: SearchOptions = {}): Promise<Reply> {
  return new Promise((resolve, reject) => {
    if (options.validateRequest !== false) {
      const faults = requestSchema().check(request);
      if (faults.length > 0) throw new RequestInvalidError(faults);
    }
    if (options.signal?.aborted) throw new AbortedError({ cause: options.signal.reason });
    const env = options.env ?? process.env;
    const binary = findBinary({ binary: options.binary, env }).path;
    const refusal = wrongFormat(binary);
    if (refusal) throw new SpawnFailedError(binary, "ENOEXEC", `not an executable for this system: ${refusal}`);
    run(binary, request, options, env).then(resolve, reject);
  });
}

function run(binary: string, request: Request, options: SearchOptions, env: Record<string, string | undefined>): Promise<Reply> {
  const cap = options.maxReplyBytes ?? DEFAULT_MAX_REPLY_BYTES;
  const deadline = walltimeOf(request) + (options.graceMs ?? DEFAULT_GRACE_MS);
  const text = JSON.stringify(request) ?? "";

  return new Promise((resolve, reject) => {
    let child: ChildProcess;
    try {
      child = spawn(binary, [], { cwd: options.cwd, env, stdio: "pipe", shell: false, windowsHide: true });
    } catch (e) {
      const err = e as NodeJS.ErrnoException;
      reject(new SpawnFailedError(binary, err.code ?? "UNKNOWN", spawnDetail(err.code ?? "", err.message), { cause: e }));
      return;
    }
    const out: Buffer[] = [];
    let outBytes = 0;
    const err: Buffer[] = [];
    let errBytes = 0;
    let killedFor: "cap" | "deadline" | "abort" | undefined;
    let settled = false;

    const kill = (why: "cap" | "deadline" | "abort") => {
      if (killedFor === undefined) killedFor = why;
      // A child whose start failed has no process id; its kill would signal
      // this process's own group. Its 'error' event tells the outcome.
      if (child.pid !== undefined) child.kill("SIGKILL");
    };
    const timer = deadline < LONGEST_TIMER ? setTimeout(() => kill("deadline"), deadline) : undefined;
    const onAbort = () => kill("abort");
    options.signal?.addEventListener("abort", onAbort, { once: true });
    const finish = (outcome: () => Reply) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      options.signal?.removeEventListener("abort", onAbort);
      try {
        resolve(outcome());
      } catch (e) {
        reject(e);
      }
    };

    child.on("error", (e: NodeJS.ErrnoException) => {
      if (child.pid !== undefined) return; // a failed kill of a running process; its close follows
      const code = e.code ?? "UNKNOWN";
      finish(() => {
        throw new SpawnFailedError(binary, code, spawnDetail(code, e.message), { cause: e });
      });
    });
    child.stdout!.on("data", (chunk: Buffer) => {
      if (killedFor !== undefined) return;
      outBytes += chunk.length;
      if (outBytes > cap) kill("cap");
      else out.push(chunk);
    });
    child.stderr!.on("data", (chunk: Buffer) => {
      if (errBytes < STDERR_KEPT) err.push(chunk.subarray(0, STDERR_KEPT - errBytes));
      errBytes += chunk.length;
    });
    // A process that exits without reading its input closes the pipe; what
    // it did instead is judged by its exit.
    child.stdin!.on("error", () => {});
    child.stdin!.end(text);

    // Once the process has ended, a late timer must not blame it for the deadline.
    child.on("exit", () => clearTimeout(timer));
    child.on("close", (status: number | null, signal: NodeJS.Signals | null) => {
      finish(() => {
        const stderr = Buffer.concat(err).toString("utf8");
        if (killedFor === "abort") throw new AbortedError({ cause: options.signal?.reason });
        if (killedFor === "cap") throw new ReplyTooLargeError(binary, cap);
        if (killedFor === "deadline") throw new DeadlineExceededError(binary, deadline);
        if (signal !== null || status === null) throw new KilledError(binary, signal ?? "an unknown signal", stderr);
        if (status === 101) throw new AbnormalExitError(binary, stderr);
        if (status !== 0 && status !== 2) throw new UnexpectedExitError(binary, status, stderr);
        return parseReply(binary, status, Buffer.concat(out), stderr, options.validateReply !== false);
      });
    });
  });
}

function parseReply(binary: string, status: number, bytes: Buffer, stderr: string, validate: boolean): Reply {
  const unparsable = (detail: string, text = bytes.toString("utf8")) =>
    new ReplyUnparsableError(binary, status, text, detail, stderr);
  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    throw unparsable("standard output is not UTF-8");
  }
  if (text.length === 0) throw unparsable("standard output is empty");
  const end = text.indexOf("\n");
  if (end < 0) throw unparsable("the reply line has no line feed");
  if (end !== text.length - 1) throw unparsable("more than one line on standard output");
  let reply: unknown;
  try {
    reply = JSON.parse(text.slice(0, end));
  } catch (e) {
    throw unparsable(`the reply line is not JSON: ${(e as Error).message}`);
  }
  const faults: SchemaFault[] = validate ? replySchema().check(reply) : [];
  const ok = (reply as { ok?: unknown } | null)?.ok;
  if (typeof ok !== "boolean" || ok !== (status === 0)) {
    faults.push({
      instancePath: "/ok",
      schemaPath: "#/properties/ok",
      message: `is ${JSON.stringify(ok)} after exit status ${status} (0 goes with true, 2 with false)`,
    });
  }
  if (faults.length > 0) throw new ReplyInvalidError(binary, reply, faults);
  return reply as Reply;
}
