// A checker for the JSON Schema (draft 2020-12) keywords that the protocol's
// two schemas use, run on the schema files shipped in this package. It
// refuses a schema with any other keyword, so a schema change it does not
// understand fails loudly instead of checking less.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { SchemaFault } from "./errors";

type Json = null | boolean | number | string | Json[] | { [member: string]: Json };
type Schema = boolean | { [keyword: string]: any };

const KEYWORDS = new Set([
  "$schema", "$id", "$defs", "$ref", "title", "description", "default",
  "type", "enum", "const", "properties", "required", "additionalProperties",
  "items", "prefixItems", "minItems", "maxItems", "minimum", "maximum", "pattern",
  "oneOf", "anyOf", "allOf", "if", "then", "else",
]);

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

function typeOf(v: unknown): string {
  if (v === null) return "null";
  if (Array.isArray(v)) return "array";
  if (typeof v === "number") return Number.isFinite(v) ? (Number.isInteger(v) ? "integer" : "number") : "not a JSON number";
  return typeof v;
}

function equal(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((x, i) => equal(x, b[i]));
  if (isObject(a) && isObject(b)) {
    const ka = Object.keys(a).filter((k) => a[k] !== undefined);
    const kb = Object.keys(b).filter((k) => b[k] !== undefined);
    return ka.length === kb.length && ka.every((k) => equal(a[k], b[k]));
  }
  return false;
}

// A bound as the schema writes it: 2^64 - 1, the widest one, reads back as
// the double 2^64.
const bound = (n: number) => (n === 2 ** 64 ? "18446744073709551615" : String(n));

const pointer = (base: string, token: string | number) =>
  `${base}/${String(token).replace(/~/g, "~0").replace(/\//g, "~1")}`;

export class SchemaChecker {
  private readonly patterns = new Map<string, RegExp>();

  constructor(private readonly root: Schema) {
    this.checkKeywords(root, "#");
  }

  static load(file: string): SchemaChecker {
    return new SchemaChecker(JSON.parse(readFileSync(file, "utf8")));
  }

  /** The faults of a value, empty when it satisfies the schema. */
  check(value: unknown): SchemaFault[] {
    return this.visit(this.root, value, "", "#");
  }

  private checkKeywords(schema: Schema, at: string): void {
    if (typeof schema === "boolean") return;
    for (const key of Object.keys(schema)) {
      if (!KEYWORDS.has(key)) throw new Error(`schema keyword ${key} at ${at} is not supported by this client`);
    }
    for (const key of ["$defs", "properties"]) {
      for (const [name, s] of Object.entries(schema[key] ?? {})) this.checkKeywords(s as Schema, `${at}/${key}/${name}`);
    }
    for (const key of ["oneOf", "anyOf", "allOf", "prefixItems"]) {
      (schema[key] ?? []).forEach((s: Schema, i: number) => this.checkKeywords(s, `${at}/${key}/${i}`));
    }
    for (const key of ["items", "additionalProperties", "if", "then", "else"]) {
      if (key in schema) this.checkKeywords(schema[key], `${at}/${key}`);
    }
  }

  private resolve(ref: string): Schema {
    if (!ref.startsWith("#")) throw new Error(`schema $ref ${ref} is not local`);
    let node: any = this.root;
    for (const token of ref.slice(1).split("/").slice(1)) {
      node = node?.[token.replace(/~1/g, "/").replace(/~0/g, "~")];
    }
    if (node === undefined) throw new Error(`schema $ref ${ref} leads nowhere`);
    return node;
  }

  private regex(pattern: string): RegExp {
    let re = this.patterns.get(pattern);
    if (!re) {
      re = new RegExp(pattern, "u");
      this.patterns.set(pattern, re);
    }
    return re;
  }

  private visit(schema: Schema, value: unknown, at: string, where: string): SchemaFault[] {
    const fault = (keyword: string, message: string, instancePath = at): SchemaFault[] => [
      { instancePath, schemaPath: `${where}/${keyword}`, message },
    ];
    if (schema === true) return [];
    if (schema === false) return [{ instancePath: at, schemaPath: where, message: "is not allowed here" }];
    const faults: SchemaFault[] = [];
    const s = schema;

    if (s.$ref !== undefined) faults.push(...this.visit(this.resolve(s.$ref), value, at, s.$ref));
    if (s.type !== undefined) {
      const types: string[] = Array.isArray(s.type) ? s.type : [s.type];
      const actual = typeOf(value);
      if (!types.some((t) => t === actual || (t === "number" && actual === "integer"))) {
        return [...faults, ...fault("type", `must be ${types.join(" or ")}, not ${actual}`)];
      }
    }
    if ("const" in s && !equal(value, s.const)) faults.push(...fault("const", `must be ${JSON.stringify(s.const)}`));
    if (s.enum !== undefined && !s.enum.some((e: Json) => equal(value, e))) {
      faults.push(...fault("enum", `must be one of ${s.enum.map((e: Json) => JSON.stringify(e)).join(", ")}`));
    }

    if (typeof value === "number") {
      if (s.minimum !== undefined && value < s.minimum) faults.push(...fault("minimum", `must be at least ${s.minimum}`));
      if (s.maximum !== undefined && value > s.maximum) faults.push(...fault("maximum", `must be at most ${bound(s.maximum)}`));
    }
    if (typeof value === "string" && s.pattern !== undefined && !this.regex(s.pattern).test(value)) {
      faults.push(...fault("pattern", `must match ${s.pattern}`));
    }

    if (Array.isArray(value)) {
      if (s.minItems !== undefined && value.length < s.minItems) {
        faults.push(...fault("minItems", `must have at least ${s.minItems} elements`));
      }
      if (s.maxItems !== undefined && value.length > s.maxItems) {
        faults.push(...fault("maxItems", `must have at most ${s.maxItems} elements`));
      }
      const prefix: Schema[] = s.prefixItems ?? [];
      prefix.forEach((item, i) => {
        if (i < value.length) faults.push(...this.visit(item, value[i], pointer(at, i), `${where}/prefixItems/${i}`));
      });
      if (s.items !== undefined) {
        for (let i = prefix.length; i < value.length; i++) {
          faults.push(...this.visit(s.items, value[i], pointer(at, i), `${where}/items`));
        }
      }
    }

    if (isObject(value)) {
      const present = (k: string) => Object.prototype.hasOwnProperty.call(value, k) && value[k] !== undefined;
      for (const member of s.required ?? []) {
        if (!present(member)) faults.push(...fault("required", `must have member ${JSON.stringify(member)}`));
      }
      const properties: Record<string, Schema> = s.properties ?? {};
      for (const [member, sub] of Object.entries(properties)) {
        if (present(member)) faults.push(...this.visit(sub, value[member], pointer(at, member), `${where}/properties/${member}`));
      }
      if (s.additionalProperties !== undefined) {
        for (const member of Object.keys(value)) {
          if (present(member) && !(member in properties)) {
            faults.push(...this.visit(s.additionalProperties, value[member], pointer(at, member), `${where}/additionalProperties`));
          }
        }
      }
    }

    for (const [i, sub] of (s.allOf ?? []).entries()) faults.push(...this.visit(sub, value, at, `${where}/allOf/${i}`));
    for (const keyword of ["anyOf", "oneOf"]) {
      if (s[keyword] === undefined) continue;
      const results: SchemaFault[][] = s[keyword].map((sub: Schema, i: number) =>
        this.visit(sub, value, at, `${where}/${keyword}/${i}`),
      );
      const passed = results.filter((r) => r.length === 0).length;
      if (keyword === "oneOf" && passed > 1) {
        faults.push(...fault(keyword, "matches more than one alternative"));
      } else if (passed === 0) {
        faults.push(...this.closest(results, at, () => fault(keyword, "matches none of the alternatives")));
      }
    }
    if (s.if !== undefined) {
      const branch = this.visit(s.if, value, at, `${where}/if`).length === 0 ? "then" : "else";
      if (s[branch] !== undefined) faults.push(...this.visit(s[branch], value, at, `${where}/${branch}`));
    }
    return faults;
  }

  // Of the alternatives that all failed, the faults of the one alternative
  // that fits the value's type, when only one does; else one fault for the
  // whole choice.
  private closest(results: SchemaFault[][], at: string, whole: () => SchemaFault[]): SchemaFault[] {
    const fitting = results.filter((r) => !r.some((f) => f.instancePath === at && f.schemaPath.endsWith("/type")));
    return fitting.length === 1 ? fitting[0] : whole();
  }
}

let request: SchemaChecker | undefined;
let reply: SchemaChecker | undefined;
const schemaDir = join(__dirname, "..", "schema");

/** The checker of the request schema shipped in this package. */
export function requestSchema(): SchemaChecker {
  return (request ??= SchemaChecker.load(join(schemaDir, "request.schema.json")));
}

/** The checker of the reply schema shipped in this package. */
export function replySchema(): SchemaChecker {
  return (reply ??= SchemaChecker.load(join(schemaDir, "reply.schema.json")));
}
