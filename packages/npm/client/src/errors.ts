// Every way a search can fail without a reply, as its own error class. A
// reply with ok false is not among them: search() resolves with it.

/** A place where a request or reply does not satisfy its schema. */
export interface SchemaFault {
  /** JSON Pointer to the faulty value ("" for the whole document). */
  instancePath: string;
  /** Where in the schema the failing keyword is, as "#/$defs/uint64/minimum". */
  schemaPath: string;
  message: string;
}

/** One place the binary was looked for, and why it was not taken. */
export interface BinaryCandidate {
  source: "option" | "env" | "package" | "PATH";
  path: string;
  reason: string;
}

export type SidecarErrorCode =
  | "REQUEST_INVALID"
  | "BINARY_NOT_FOUND"
  | "SPAWN_FAILED"
  | "DEADLINE_EXCEEDED"
  | "ABORTED"
  | "KILLED"
  | "ABNORMAL_EXIT"
  | "UNEXPECTED_EXIT"
  | "REPLY_TOO_LARGE"
  | "REPLY_UNPARSABLE"
  | "REPLY_INVALID";

export abstract class SidecarError extends Error {
  abstract readonly code: SidecarErrorCode;
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = new.target.name;
  }
}

const describeFaults = (faults: SchemaFault[]) =>
  faults.map((f) => `${f.instancePath || "(document)"}: ${f.message} (schema ${f.schemaPath})`).join("; ");

/** The request does not satisfy the request schema; nothing was started. */
export class RequestInvalidError extends SidecarError {
  readonly code = "REQUEST_INVALID";
  constructor(readonly faults: SchemaFault[]) {
    super(`request does not match the request schema: ${describeFaults(faults)}`);
  }
}

/** No binary was found; `tried` lists every place looked at, in order. */
export class BinaryNotFoundError extends SidecarError {
  readonly code = "BINARY_NOT_FOUND";
  constructor(
    readonly tried: BinaryCandidate[],
    hint: string,
  ) {
    const list = tried.map((c) => `  ${c.source}: ${c.path} (${c.reason})`).join("\n");
    super(`no vorasek-search-sidecar binary found; tried:\n${list}\n${hint}`);
  }
}

/**
 * The binary could not be started. `wrongFormat` is set when it is not an
 * executable for this system (ENOEXEC, EFTYPE): another processor's or
 * another system's build, or no executable at all.
 */
export class SpawnFailedError extends SidecarError {
  readonly code = "SPAWN_FAILED";
  readonly wrongFormat: boolean;
  constructor(
    readonly binary: string,
    readonly errno: string,
    detail: string,
    options?: { cause?: unknown },
  ) {
    super(`cannot start ${binary}: ${detail}`, options);
    this.wrongFormat = errno === "ENOEXEC" || errno === "EFTYPE";
  }
}

/** The process gave no reply within walltime_ms plus the grace period and was killed. */
export class DeadlineExceededError extends SidecarError {
  readonly code = "DEADLINE_EXCEEDED";
  constructor(
    readonly binary: string,
    readonly afterMs: number,
  ) {
    super(`${binary} gave no reply within ${afterMs} ms and was killed`);
  }
}

/** The caller's AbortSignal fired; the process was killed. */
export class AbortedError extends SidecarError {
  readonly code = "ABORTED";
  constructor(options?: { cause?: unknown }) {
    super("search aborted; the process was killed", options);
  }
}

/** The process was ended by a signal it was not sent by this client. */
export class KilledError extends SidecarError {
  readonly code = "KILLED";
  constructor(
    readonly binary: string,
    readonly signal: string,
    readonly stderr: string,
  ) {
    super(`${binary} was killed by ${signal}${stderr ? `: ${stderr.trim()}` : ""}`);
  }
}

/**
 * Exit status 101: the process wrote no reply (the reply could not be
 * written, memory or file descriptors ran out, or an internal invariant
 * broke); `stderr` says which.
 */
export class AbnormalExitError extends SidecarError {
  readonly code = "ABNORMAL_EXIT";
  readonly status = 101;
  constructor(
    readonly binary: string,
    readonly stderr: string,
  ) {
    super(`${binary} ended without a reply (exit status 101): ${stderr.trim() || "(nothing on standard error)"}`);
  }
}

/** An exit status the protocol does not have (0, 2 and 101 are its only ones). */
export class UnexpectedExitError extends SidecarError {
  readonly code = "UNEXPECTED_EXIT";
  constructor(
    readonly binary: string,
    readonly status: number,
    readonly stderr: string,
  ) {
    super(`${binary} exited with status ${status}${stderr ? `: ${stderr.trim()}` : ""}`);
  }
}

/** The reply grew past the byte cap; the process was killed. */
export class ReplyTooLargeError extends SidecarError {
  readonly code = "REPLY_TOO_LARGE";
  constructor(
    readonly binary: string,
    readonly maxReplyBytes: number,
  ) {
    super(`${binary} wrote more than ${maxReplyBytes} bytes of reply and was killed (see maxReplyBytes)`);
  }
}

/** Standard output did not hold exactly one JSON line. */
export class ReplyUnparsableError extends SidecarError {
  readonly code = "REPLY_UNPARSABLE";
  constructor(
    readonly binary: string,
    readonly status: number,
    readonly output: string,
    detail: string,
    readonly stderr: string,
  ) {
    super(`${binary} exited with status ${status} without a reply line: ${detail}`);
  }
}

/** The reply parsed but does not satisfy the reply schema, or contradicts the exit status. */
export class ReplyInvalidError extends SidecarError {
  readonly code = "REPLY_INVALID";
  constructor(
    readonly binary: string,
    readonly reply: unknown,
    readonly faults: SchemaFault[],
  ) {
    super(`${binary} replied with something the reply schema refuses: ${describeFaults(faults)}`);
  }
}
