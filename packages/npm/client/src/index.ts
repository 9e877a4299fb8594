// vorasek-search-sidecar for Node: one confined grep or glob per call, run by
// the native binary that the platform package for this system carries.
export { search, DEFAULT_GRACE_MS, DEFAULT_MAX_REPLY_BYTES } from "./search";
export type { SearchOptions } from "./search";
export { findBinary, platformPackage, describeExecutable, wrongFormat, BINARY_ENV } from "./binary";
export type { FindOptions, FoundBinary } from "./binary";
export { SchemaChecker, requestSchema, replySchema } from "./schema";
export * from "./errors";
export type * from "./schema-types";
