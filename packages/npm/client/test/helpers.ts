// Fixtures for the tests: scratch trees, stand-in binaries, and the reply
// schema as Ajv reads it.
import Ajv2020 from "ajv/dist/2020";
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after } from "node:test";
import type { Reply } from "vorasek-search-sidecar";

const ajv = new Ajv2020({ allErrors: true, strictTypes: false, strictTuples: false });
const load = (name: string) => JSON.parse(readFileSync(require.resolve(`vorasek-search-sidecar/schema/${name}`), "utf8"));
export const ajvReply = ajv.compile(load("reply.schema.json"));
export const ajvRequest = ajv.compile(load("request.schema.json"));

/** Asserts that Ajv finds the reply valid, and returns it. */
export function valid(reply: Reply): Reply {
  assert.ok(ajvReply(reply), `reply refused by the schema: ${ajv.errorsText(ajvReply.errors)}\n${JSON.stringify(reply)}`);
  return reply;
}

/** A fresh directory (its canonical path), removed when the test file ends. */
export function scratch(): string {
  const dir = realpathSync(mkdtempSync(join(tmpdir(), "sidecar-npm-")));
  after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

/** Writes files (path -> text) under a directory. */
export function tree(root: string, files: Record<string, string>): string {
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(root, path, ".."), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  return root;
}

/** A stand-in binary: a shell script with its run bit. */
export function fakeBinary(dir: string, name: string, script: string): string {
  const file = join(dir, name);
  writeFileSync(file, `#!/bin/sh\n${script}\n`);
  chmodSync(file, 0o755);
  return file;
}
