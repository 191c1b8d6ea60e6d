// Runs one WebKitWebDriver on a free loopback port with the environment that
// the program it starts will inherit.
import { spawn } from "node:child_process";
import { openSync, closeSync } from "node:fs";
import { createServer } from "node:net";
import { request } from "./webdriver.mjs";
import { descendantPids, executableOf, isRunning, killTree, processIdentity } from "./processes.mjs";

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForStatus(url, child, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`WebKitWebDriver exited early (${child.exitCode ?? child.signalCode})`);
    }
    try {
      const status = await request(url, "GET", "/status", undefined, 1_000);
      if (status?.ready !== false) return;
    } catch {
      // not listening yet
    }
    if (Date.now() >= deadline) throw new Error(`WebKitWebDriver did not answer /status within ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// `env` is the whole environment of the driver (and so of the program).
// `logFile` receives the driver's and the program's output.
export async function launchDriver({ env, logFile, executable = "WebKitWebDriver", timeoutMs = 10_000 }) {
  let lastError;
  for (let attempt = 0; attempt < 3; attempt++) {
    const port = await freePort();
    const log = logFile ? openSync(logFile, "a") : "ignore";
    const child = spawn(executable, [`--port=${port}`, "--host=127.0.0.1"], {
      env,
      stdio: ["ignore", log, log],
    });
    if (typeof log === "number") closeSync(log);
    const spawnError = new Promise((_, reject) => child.once("error", reject));
    spawnError.catch(() => {});
    const url = `http://127.0.0.1:${port}`;
    try {
      await Promise.race([waitForStatus(url, child, timeoutMs), spawnError]);
      return makeDriver(child, url, env);
    } catch (err) {
      lastError = err;
      if (child.pid) await killTree(child.pid);
    }
  }
  throw lastError;
}

function makeDriver(child, url, env) {
  const identity = processIdentity(child.pid);
  let stopped = false;
  return {
    url,
    env,
    pid: child.pid,
    // Program processes started by this driver whose executable is `binary`.
    programPids(binary) {
      return descendantPids(child.pid).filter((pid) => isRunning(pid) && executableOf(pid) === binary);
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      // The program may outlive the driver; it is found while the driver still runs.
      if (identity && child.exitCode === null && child.signalCode === null) await killTree(identity);
    },
  };
}
