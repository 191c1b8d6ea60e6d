// Private home and XDG folders per test, so no run sees another's storage.
import { accessSync, chmodSync, constants, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";

export function artifactsDir() {
  const dir = process.env.E2E_ARTIFACTS || join(tmpdir(), "vantorel-e2e-artifacts");
  mkdirSync(dir, { recursive: true });
  return dir;
}

export function programBinary() {
  const binary = process.env.VANTOREL_BIN;
  if (!binary) throw new Error("VANTOREL_BIN is not set (run the suites through scripts/e2e.sh)");
  return binary;
}

// `extra` is merged last, so a test can replace PATH or add variables.
export function makeTestEnv(extra = {}) {
  const root = mkdtempSync(join(tmpdir(), "vantorel-e2e-"));
  const dirs = {
    root,
    home: join(root, "home"),
    data: join(root, "data"),
    cache: join(root, "cache"),
    config: join(root, "config"),
    runtime: join(root, "runtime"),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true });
  chmodSync(dirs.runtime, 0o700);
  const env = {
    PATH: process.env.PATH ?? "/usr/local/bin:/usr/bin:/bin",
    LANG: "C.UTF-8",
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    XDG_RUNTIME_DIR: dirs.runtime,
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    // No accessibility bus and no dconf: nothing outside the test gets started.
    NO_AT_BRIDGE: "1",
    GSETTINGS_BACKEND: "memory",
  };
  // VANTOREL_E2E_RUN marks the run's processes so the runner script can end leftovers.
  for (const name of ["DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "VANTOREL_E2E_RUN"]) {
    if (process.env[name]) env[name] = process.env[name];
  }
  Object.assign(env, extra);
  return {
    dirs,
    env,
    cleanup() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// The full path of program `name` on the search path.
export function onPath(name) {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    try {
      accessSync(join(dir, name), constants.X_OK);
      return join(dir, name);
    } catch {
      // not here
    }
  }
  throw new Error(`${name} is not on PATH`);
}
