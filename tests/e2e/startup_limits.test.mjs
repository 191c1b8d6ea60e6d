// The program's start-up under a low limit on open files: the soft limit is
// raised to the hard one; a hard limit that is too low is named, not crashed on.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { makeTestEnv, programBinary } from "./lib/env.mjs";
import { killTree } from "./lib/processes.mjs";
import { waitFor } from "./lib/webdriver.mjs";
import { windowsOfPid } from "./lib/x11.mjs";

const TEST_TIMEOUT = 30_000;

describe("start-up under a low open-file limit", () => {
  let testEnv;
  const started = [];

  before(() => {
    testEnv = makeTestEnv();
  });

  after(async () => {
    for (const pid of started) await killTree(pid);
    testEnv?.cleanup();
  });

  // The shell execs the program, so the pid is the program's.
  function launch(script, env, stdio = "ignore") {
    const child = spawn("sh", ["-c", `ulimit -c 0; ${script}`, programBinary()], { env, stdio, cwd: testEnv.dirs.root });
    started.push(child.pid);
    return child;
  }

  // Soft limit, hard limit and what /proc says of the running program.
  const openFileLimits = (pid) => {
    const line = readFileSync(`/proc/${pid}/limits`, "utf8").split("\n").find((l) => l.startsWith("Max open files"));
    const [soft, hard] = line.replace("Max open files", "").trim().split(/\s+/);
    return { soft, hard };
  };

  test("raises a low soft limit on open files to the hard limit and runs", { timeout: TEST_TIMEOUT }, async () => {
    const child = launch('ulimit -Sn 20 && exec "$0"', testEnv.env);
    const windows = await waitFor(async () => {
      if (child.exitCode !== null || child.signalCode !== null) {
        throw new Error(`the program ended (${child.exitCode ?? child.signalCode})`);
      }
      const found = await windowsOfPid(child.pid, { env: testEnv.env });
      return found.length > 0 && found;
    }, { timeoutMs: 20_000, what: "the window of the program started with a soft limit of 20 open files" });
    assert.deepEqual(windows.map((w) => w.name), ["Vantorel"]);
    const { soft, hard } = openFileLimits(child.pid);
    assert.equal(soft, hard);
    await killTree(child.pid);
  });

  test("with a hard limit of 20 open files it ends at once and names the limit", { timeout: TEST_TIMEOUT }, async () => {
    const child = launch('ulimit -n 20 && exec "$0"', testEnv.env, ["ignore", "pipe", "pipe"]);
    let stderr = "";
    child.stderr.setEncoding("utf8").on("data", (chunk) => (stderr += chunk));
    child.stdout.resume();
    const ended = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(null), 10_000);
      child.once("close", (code, signal) => {
        clearTimeout(timer);
        resolve({ code, signal });
      });
    });
    assert.ok(ended, `the program was still running 10 s after it started: ${stderr}`);
    assert.ok(ended.code !== 0, `it ended with ${JSON.stringify(ended)}`);
    assert.match(stderr, /^vantorel: the limit on open files is 20, too low to run; at least \d+ are needed/m);
    assert.doesNotMatch(stderr, /CRITICAL|assertion/i);
    assert.deepEqual(await windowsOfPid(child.pid, { env: testEnv.env, all: true }), []);
  });

});
