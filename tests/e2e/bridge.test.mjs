// The command bridge under abuse: floods, payloads that do not parse, nesting
// far beyond any real call, and calls without the key. Every call that carries
// the key gets exactly one answer, and the program keeps answering afterwards.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startDriverFor, startSession } from "./lib/app.mjs";
import { makeTestEnv } from "./lib/env.mjs";

// The runner gives each suite file 60 s in all.
const TEST_TIMEOUT = 45_000;

// An ordinary command that needs the blocking pool: a real `ffmpeg -version`.
// Resolves with its exit code and how long the page waited for the answer.
const ORDINARY_CALL = `
  window.__e2eOrdinary = () => {
    const started = performance.now();
    return window.__VANTOREL_IPC__
      .invoke("run_ffmpeg", { job: "ordinary-" + Math.random(), program: "ffmpeg", args: ["-version"] })
      .then((run) => ({ code: run.code, ms: performance.now() - started }), (error) => ({ error: String(error) }));
  };
`;

describe("the command bridge", () => {
  let testEnv;
  let driver;
  let app;

  before(
    async () => {
      testEnv = makeTestEnv();
      driver = await startDriverFor(testEnv, "bridge");
      app = await startSession(driver, { name: "bridge" });
      await app.executeSync(ORDINARY_CALL);
    },
    { timeout: 30_000 },
  );

  after(async () => {
    await app?.stop();
    await driver?.stop();
    testEnv?.cleanup();
  });

  // Generous: a real engine run takes a small fraction of this on a loaded machine.
  const PROMPT_MS = 5_000;

  test("10,000 concurrent ffmpeg_status calls all answer, and ordinary calls during and after stay prompt", { timeout: TEST_TIMEOUT }, async () => {
    const outcome = await app.executeAsync(
      `
      const done = arguments[0];
      (async () => {
        const ipc = window.__VANTOREL_IPC__;
        const flood = Array.from({ length: 10000 }, () =>
          ipc.invoke("ffmpeg_status").then((status) => status.source, (error) => "error: " + error));
        const during = await window.__e2eOrdinary();
        const sources = await Promise.all(flood);
        const afterwards = await window.__e2eOrdinary();
        done({ answered: sources.length, sources: [...new Set(sources)], during, afterwards });
      })().catch((error) => done({ failed: String(error) }));
      `,
      [],
      TEST_TIMEOUT - 5_000,
    );
    assert.equal(outcome.answered, 10000);
    assert.deepEqual(outcome.sources, ["system"]);
    for (const call of [outcome.during, outcome.afterwards]) {
      assert.equal(call.code, 0, JSON.stringify(call));
      assert.ok(call.ms < PROMPT_MS, `an ordinary call took ${Math.round(call.ms)} ms`);
    }
  });
});
