// Fake desktop services (file manager, settings portal) on the private
// session bus that scripts/e2e.sh starts; see fake_desktop.py.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { killTree } from "./processes.mjs";

const SCRIPT = join(dirname(fileURLToPath(import.meta.url)), "fake_desktop.py");

// Debian's python3-gi serves the system interpreter; a python3 earlier on PATH
// (a virtual environment, pyenv) usually lacks it.
export function pythonWithGi() {
  return process.env.E2E_PYTHON || (existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3");
}

// Resolves once every asked-for name is owned. `calls` fills as calls arrive.
export async function startFakeDesktop({ fileManager = false, colourScheme = null, env = process.env } = {}) {
  const args = [SCRIPT];
  if (fileManager) args.push("--file-manager");
  if (colourScheme !== null) args.push("--colour-scheme", String(colourScheme));
  const child = spawn(pythonWithGi(), args, { env, stdio: ["pipe", "pipe", "pipe"] });
  const calls = [];
  let stderr = "";
  child.stderr.setEncoding("utf8").on("data", (chunk) => (stderr += chunk));
  const ready = new Promise((resolve, reject) => {
    let pending = "";
    child.stdout.setEncoding("utf8").on("data", (chunk) => {
      pending += chunk;
      for (let cut = pending.indexOf("\n"); cut !== -1; cut = pending.indexOf("\n")) {
        const entry = JSON.parse(pending.slice(0, cut));
        pending = pending.slice(cut + 1);
        if (entry.ready) resolve();
        else if (entry.error) reject(new Error(`fake desktop: ${entry.error}`));
        else calls.push(entry);
      }
    });
    child.once("error", reject);
    child.once("exit", (code, signal) =>
      reject(new Error(`fake desktop ended early (${code ?? signal}): ${stderr.trim()}`)),
    );
  });
  const timeout = new Promise((_, reject) => {
    const timer = setTimeout(() => reject(new Error(`fake desktop did not own its names: ${stderr.trim()}`)), 10_000);
    ready.finally(() => clearTimeout(timer)).catch(() => {});
  });
  const service = {
    calls,
    async stop() {
      child.stdin.end();
      if (child.exitCode === null && child.signalCode === null) await killTree(child.pid, { graceMs: 1_000 });
    },
  };
  try {
    await Promise.race([ready, timeout]);
  } catch (err) {
    await service.stop();
    throw err;
  }
  return service;
}
