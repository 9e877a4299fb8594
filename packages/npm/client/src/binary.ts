// Finding the binary, and telling before it is started whether it is one
// this system can run.
import { accessSync, closeSync, constants, openSync, readSync, statSync } from "node:fs";
import * as path from "node:path";
import { type BinaryCandidate, BinaryNotFoundError } from "./errors";

/** The environment variable that names the binary to use. */
export const BINARY_ENV = "VORASEK_SEARCH_SIDECAR_BINARY";

const BASENAME = "vorasek-search-sidecar";
const SCOPE = "@vorasek-search-sidecar";
const PLATFORMS = ["linux", "darwin", "win32"];
const ARCHES = ["x64", "arm64"];

/** The npm package that carries the binary for a system and processor, and the binary's path in it. */
export function platformPackage(platform: string, arch: string): { name: string; binary: string } | undefined {
  if (!PLATFORMS.includes(platform) || !ARCHES.includes(arch)) return undefined;
  return { name: `${SCOPE}/${platform}-${arch}`, binary: `bin/${BASENAME}${platform === "win32" ? ".exe" : ""}` };
}

export interface FindOptions {
  /** The binary to use; when given, nothing else is looked at. */
  binary?: string;
  /** The environment to read BINARY_ENV, npm_config_arch and PATH from (default: process.env). */
  env?: Record<string, string | undefined>;
  /** The system and processor to find a package for (default: this process's). */
  platform?: string;
  arch?: string;
  /** Resolves a module request to a file, as require.resolve does (the default). */
  resolvePackage?: (request: string) => string;
  /** Why a file cannot be used as the binary, or undefined when it can (default: asks the file system). */
  unusable?: (file: string) => string | undefined;
}

export interface FoundBinary {
  path: string;
  source: BinaryCandidate["source"];
}

function unusableFile(file: string, platform: string): string | undefined {
  let stat;
  try {
    stat = statSync(file);
  } catch {
    return "no such file";
  }
  if (!stat.isFile()) return "not a regular file";
  if (platform !== "win32") {
    try {
      accessSync(file, constants.X_OK);
    } catch {
      return "not executable (no run permission)";
    }
  }
  return undefined;
}

// Electron cannot start a program from inside an app.asar archive; packagers
// put such files beside it, in app.asar.unpacked.
function outsideAsar(file: string): string {
  return file.replace(/([\\/])app\.asar([\\/])/, "$1app.asar.unpacked$2");
}

function envValue(env: Record<string, string | undefined>, name: string, platform: string): string | undefined {
  if (platform !== "win32") return env[name];
  const key = Object.keys(env).find((k) => k.toUpperCase() === name.toUpperCase());
  return key === undefined ? undefined : env[key];
}

/**
 * Finds the binary: the `binary` option, else the BINARY_ENV variable, else
 * the platform package (for npm_config_arch first when it is set, as when a
 * host is packaged for another processor), else PATH. Throws
 * BinaryNotFoundError with every place tried.
 */
export function findBinary(options: FindOptions = {}): FoundBinary {
  const env = options.env ?? process.env;
  const platform = options.platform ?? process.platform;
  const arch = options.arch ?? process.arch;
  const paths = platform === "win32" ? path.win32 : path.posix;
  const unusable = options.unusable ?? ((file: string) => unusableFile(file, platform));
  const resolvePackage = options.resolvePackage ?? ((request: string) => require.resolve(request));
  const tried: BinaryCandidate[] = [];
  const take = (source: BinaryCandidate["source"], file: string): FoundBinary | undefined => {
    const reason = unusable(file);
    if (reason === undefined) return { path: file, source };
    tried.push({ source, path: file, reason });
    return undefined;
  };

  if (options.binary !== undefined) {
    const found = take("option", paths.resolve(options.binary));
    if (found) return found;
    throw new BinaryNotFoundError(tried, "The binary option names it, so nothing else was tried.");
  }
  const fromEnv = envValue(env, BINARY_ENV, platform);
  if (fromEnv) {
    const found = take("env", paths.resolve(fromEnv));
    if (found) return found;
    throw new BinaryNotFoundError(tried, `${BINARY_ENV} names it, so nothing else was tried.`);
  }

  const arches = [envValue(env, "npm_config_arch", platform), envValue(env, "npm_config_cpu", platform), arch];
  const packages = [...new Set(arches.filter(Boolean) as string[])]
    .map((a) => platformPackage(platform, a))
    .filter((p) => p !== undefined);
  for (const pkg of packages) {
    let manifest: string;
    try {
      manifest = resolvePackage(`${pkg.name}/package.json`);
    } catch {
      tried.push({ source: "package", path: pkg.name, reason: "not installed" });
      continue;
    }
    const found = take("package", outsideAsar(paths.join(paths.dirname(manifest), pkg.binary)));
    if (found) return found;
  }
  if (packages.length === 0) {
    tried.push({ source: "package", path: `(none for ${platform}-${arch})`, reason: "no package is built for this system" });
  }

  const exe = platform === "win32" ? `${BASENAME}.exe` : BASENAME;
  const dirs = (envValue(env, "PATH", platform) ?? "").split(platform === "win32" ? ";" : ":").filter(Boolean);
  let missing = 0;
  for (const dir of dirs) {
    const file = paths.join(dir, exe);
    const reason = unusable(file);
    if (reason === undefined) return { path: file, source: "PATH" };
    if (reason === "no such file") missing++;
    else tried.push({ source: "PATH", path: file, reason });
  }
  if (missing > 0 || dirs.length === 0) {
    tried.push({ source: "PATH", path: exe, reason: `not in any of ${dirs.length} directories` });
  }

  const wanted = packages[0]?.name;
  throw new BinaryNotFoundError(
    tried,
    (wanted
      ? `The binary comes in ${wanted}, an optional dependency of vorasek-search-sidecar that npm installs ` +
        "for this system unless told to leave optional dependencies out (--omit=optional drops it). "
      : "") + `Set ${BINARY_ENV} to the binary, or put it on PATH.`,
  );
}

const ELF_MACHINES: Record<number, string> = {
  0x03: "ia32", 0x08: "mips", 0x14: "ppc", 0x15: "ppc64", 0x16: "s390x", 0x28: "arm",
  0x3e: "x64", 0xb7: "arm64", 0xf3: "riscv64", 0x102: "loong64",
};
const PE_MACHINES: Record<number, string> = { 0x14c: "ia32", 0x8664: "x64", 0xaa64: "arm64" };

/** What kind of executable a file's first bytes show. */
export function describeExecutable(head: Buffer): { format: "elf" | "pe" | "macho" | "script" | "unknown"; label: string; arch?: string } {
  if (head.length >= 20 && head.readUInt32BE(0) === 0x7f454c46) {
    const m = head[5] === 2 ? head.readUInt16BE(18) : head.readUInt16LE(18);
    const arch = ELF_MACHINES[m];
    return { format: "elf", arch, label: `an ELF executable for ${arch ?? `machine ${m}`}` };
  }
  if (head.length >= 2 && head[0] === 0x4d && head[1] === 0x5a) {
    const at = head.length >= 0x40 ? head.readUInt32LE(0x3c) : -1;
    const m = at >= 0 && at + 6 <= head.length && head.readUInt32BE(at) === 0x50450000 ? head.readUInt16LE(at + 4) : -1;
    const arch = PE_MACHINES[m];
    return { format: "pe", arch, label: `a Windows executable${arch ? ` for ${arch}` : ""}` };
  }
  const magic = head.length >= 4 ? head.readUInt32BE(0) : 0;
  if ([0xfeedface, 0xfeedfacf, 0xcefaedfe, 0xcffaedfe, 0xcafebabe].includes(magic)) {
    return { format: "macho", label: "a macOS executable" };
  }
  if (head.length >= 2 && head[0] === 0x23 && head[1] === 0x21) return { format: "script", label: "a script" };
  return { format: "unknown", label: "no executable format known here" };
}

/**
 * Why this system cannot run the file, or undefined when it can or cannot
 * tell. Asked before starting it: where the kernel refuses a file, Node's
 * spawn on Linux and macOS hands it to /bin/sh as a script, which turns
 * another processor's binary into a shell error instead of ENOEXEC.
 */
export function wrongFormat(file: string, platform = process.platform, arch = process.arch): string | undefined {
  if (platform === "win32") return undefined; // CreateProcess says so itself (EFTYPE)
  const head = Buffer.alloc(512);
  let length;
  try {
    const fd = openSync(file, "r");
    try {
      length = readSync(fd, head, 0, head.length, 0);
    } finally {
      closeSync(fd);
    }
  } catch {
    return undefined; // unreadable: the spawn will tell
  }
  const kind = describeExecutable(head.subarray(0, length));
  const expected = platform === "darwin" ? "macho" : "elf";
  if (kind.format === "script") return undefined;
  if (kind.format === expected && (expected !== "elf" || kind.arch === arch)) return undefined;
  return `it is ${kind.label}, and this system is ${platform}-${arch}`;
}
