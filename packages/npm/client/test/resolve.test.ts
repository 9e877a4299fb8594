// Where the binary is looked for, with the system, the environment and the
// file system stood in for.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { BinaryNotFoundError, findBinary, platformPackage, type FindOptions } from "vorasek-search-sidecar";

const SCOPE = "@vorasek-search-sidecar";

// node_modules under `base`, holding the given packages; files exist where listed.
function world(base: string, installed: string[], files: string[], sep = "/"): Pick<FindOptions, "resolvePackage" | "unusable"> {
  return {
    resolvePackage: (request) => {
      const name = installed.find((p) => request === `${p}/package.json`);
      if (!name) throw Object.assign(new Error(`Cannot find module '${request}'`), { code: "MODULE_NOT_FOUND" });
      return [base, "node_modules", ...name.split("/"), "package.json"].join(sep);
    },
    unusable: (file) => (files.includes(file) ? undefined : "no such file"),
  };
}

describe("the platform package for each system and processor", () => {
  const all = ["linux-x64", "linux-arm64", "darwin-x64", "darwin-arm64", "win32-x64", "win32-arm64"].map((p) => `${SCOPE}/${p}`);
  const cases: [string, string, string][] = [
    ["linux", "x64", "/app/node_modules/@vorasek-search-sidecar/linux-x64/bin/vorasek-search-sidecar"],
    ["linux", "arm64", "/app/node_modules/@vorasek-search-sidecar/linux-arm64/bin/vorasek-search-sidecar"],
    ["darwin", "x64", "/app/node_modules/@vorasek-search-sidecar/darwin-x64/bin/vorasek-search-sidecar"],
    ["darwin", "arm64", "/app/node_modules/@vorasek-search-sidecar/darwin-arm64/bin/vorasek-search-sidecar"],
    ["win32", "x64", "C:\\app\\node_modules\\@vorasek-search-sidecar\\win32-x64\\bin\\vorasek-search-sidecar.exe"],
    ["win32", "arm64", "C:\\app\\node_modules\\@vorasek-search-sidecar\\win32-arm64\\bin\\vorasek-search-sidecar.exe"],
  ];
  for (const [platform, arch, expected] of cases) {
    test(`${platform}-${arch}`, () => {
      // Every package is installed and has its binary: only the right one may be taken.
      const files = cases.map((c) => c[2]);
      const base = platform === "win32" ? "C:\\app" : "/app";
      const found = findBinary({ platform, arch, env: {}, ...world(base, all, files, platform === "win32" ? "\\" : "/") });
      assert.deepEqual(found, { path: expected, source: "package" });
    });
  }

  test("no package for other systems or processors", () => {
    assert.equal(platformPackage("freebsd", "x64"), undefined);
    assert.equal(platformPackage("linux", "ia32"), undefined);
    const found = findBinary({ platform: "freebsd", arch: "x64", env: { PATH: "/usr/local/bin" }, ...world("/app", [], ["/usr/local/bin/vorasek-search-sidecar"]) });
    assert.deepEqual(found, { path: "/usr/local/bin/vorasek-search-sidecar", source: "PATH" });
  });
});

describe("the order of the places looked at", () => {
  const pkg = "/app/node_modules/@vorasek-search-sidecar/linux-x64/bin/vorasek-search-sidecar";
  const inEnv = "/opt/sidecar/vorasek-search-sidecar";
  const onPath = "/usr/bin/vorasek-search-sidecar";
  const everything = world("/app", [`${SCOPE}/linux-x64`], [pkg, inEnv, onPath, "/explicit"]);
  const base = { platform: "linux", arch: "x64", ...everything };
  const env = { VORASEK_SEARCH_SIDECAR_BINARY: inEnv, PATH: "/usr/local/bin:/usr/bin" };

  test("option, then environment variable, then package, then PATH", () => {
    assert.deepEqual(findBinary({ ...base, binary: "/explicit", env }), { path: "/explicit", source: "option" });
    assert.deepEqual(findBinary({ ...base, env }), { path: inEnv, source: "env" });
    assert.deepEqual(findBinary({ ...base, env: { PATH: env.PATH } }), { path: pkg, source: "package" });
    const noPackage = { ...base, ...world("/app", [], [onPath]) };
    assert.deepEqual(findBinary({ ...noPackage, env: { PATH: env.PATH } }), { path: onPath, source: "PATH" });
  });

  test("an option or variable that names nothing is an error, not a fall-back", () => {
    assert.throws(() => findBinary({ ...base, binary: "/missing", env }), BinaryNotFoundError);
    assert.throws(() => findBinary({ ...base, env: { ...env, VORASEK_SEARCH_SIDECAR_BINARY: "/missing" } }), BinaryNotFoundError);
  });

  test("npm_config_arch is honoured first, for a host packaged for another processor", () => {
    const arm = "/app/node_modules/@vorasek-search-sidecar/linux-arm64/bin/vorasek-search-sidecar";
    const both = world("/app", [`${SCOPE}/linux-x64`, `${SCOPE}/linux-arm64`], [pkg, arm]);
    assert.deepEqual(findBinary({ platform: "linux", arch: "x64", env: { npm_config_arch: "arm64" }, ...both }), { path: arm, source: "package" });
    const onlyOwn = world("/app", [`${SCOPE}/linux-x64`], [pkg]);
    assert.deepEqual(findBinary({ platform: "linux", arch: "x64", env: { npm_config_arch: "arm64" }, ...onlyOwn }), { path: pkg, source: "package" });
  });

  test("inside an Electron app.asar, the unpacked copy beside it", () => {
    const unpacked = "/opt/App/resources/app.asar.unpacked/node_modules/@vorasek-search-sidecar/linux-x64/bin/vorasek-search-sidecar";
    const found = findBinary({ platform: "linux", arch: "x64", env: {}, ...world("/opt/App/resources/app.asar", [`${SCOPE}/linux-x64`], [unpacked]) });
    assert.deepEqual(found, { path: unpacked, source: "package" });
  });

  test("PATH on Windows: any spelling of the variable, the .exe name", () => {
    const exe = "D:\\tools\\vorasek-search-sidecar.exe";
    const found = findBinary({ platform: "win32", arch: "x64", env: { Path: "C:\\Windows;D:\\tools" }, ...world("C:\\app", [], [exe], "\\") });
    assert.deepEqual(found, { path: exe, source: "PATH" });
  });

  test("nothing anywhere: every place tried, and what drops the binary", () => {
    const nothing = { platform: "linux", arch: "x64", env: { PATH: "/usr/local/bin:/usr/bin" }, ...world("/app", [], []) };
    assert.throws(() => findBinary(nothing), (e) => {
      assert.ok(e instanceof BinaryNotFoundError);
      assert.deepEqual(e.tried, [
        { source: "package", path: `${SCOPE}/linux-x64`, reason: "not installed" },
        { source: "PATH", path: "vorasek-search-sidecar", reason: "not in any of 2 directories" },
      ]);
      assert.match(e.message, /--omit=optional/);
      assert.match(e.message, /VORASEK_SEARCH_SIDECAR_BINARY/);
      return true;
    });
  });
});
