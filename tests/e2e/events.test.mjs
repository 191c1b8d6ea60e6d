// Engine lines under load, through the real page: a flood of stdout lines
// arrives whole and in order before the run's answer, and the program keeps
// answering commands, and stops a run, while a flood streams.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import { startDriverFor, startSession, withScreenshotOnFailure } from "./lib/app.mjs";
import { makeTestEnv } from "./lib/env.mjs";
import { descendantsNamed } from "./lib/processes.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const TEST_TIMEOUT = 50_000;

// One line per audio packet, each its own increasing number: 100,000 lines.
const FLOOD_ARGS = ["-v", "error", "-f", "lavfi", "-i", "sine=sample_rate=100000:samples_per_frame=10:duration=10",
  "-show_entries", "packet=pts", "-of", "csv=p=0"];
// The same without an end: it writes until it is stopped.
const ENDLESS_ARGS = ["-v", "error", "-f", "lavfi", "-i", "sine=sample_rate=100000:samples_per_frame=10",
  "-show_entries", "packet=pts", "-of", "csv=p=0"];

// Keeps every ffmpeg-line by job in the page, counted as it arrives, and
// starts runs without waiting so that the test can act while one streams.
const INSTALL_LISTENER = `
  const done = arguments[arguments.length - 1];
  if (window.__e2eFlood) return done(null);
  const state = (window.__e2eFlood = { lines: {}, runs: {} });
  const ipc = window.__VANTOREL_IPC__;
  ipc.onEvent((name, payloadJson) => {
    if (name !== "ffmpeg-line") return;
    const { job, line } = JSON.parse(payloadJson);
    (state.lines[job] ??= []).push(line);
  });
  ipc.invoke("plugin:event|listen", { event: "ffmpeg-line", handler: 7101 }).then(() => done(null), (e) => done(String(e)));
`;

const START_RUN = `
  const [job, program, args] = arguments;
  const state = window.__e2eFlood;
  const run = (state.runs[job] = { settled: false });
  window.__VANTOREL_IPC__.invoke("run_ffmpeg", { job, program, args }).then(
    (value) => Object.assign(run, { settled: true, ok: true, value, linesAtAnswer: (state.lines[job] ?? []).length }),
    (error) => Object.assign(run, { settled: true, ok: false, error: String(error) }),
  );
`;

// A command sent while the run streams; its answer records how the run stood.
const INVOKE_DURING_RUN = `
  const [job, cmd, args] = arguments;
  const done = arguments[arguments.length - 1];
  const state = window.__e2eFlood;
  window.__VANTOREL_IPC__.invoke(cmd, args).then(
    (value) => done({ ok: true, value, runSettled: state.runs[job].settled, linesSoFar: (state.lines[job] ?? []).length }),
    (error) => done({ ok: false, error: String(error) }),
  );
`;

describe("engine lines under load", () => {
  let testEnv;
  let driver;
  let app;

  before(
    async () => {
      testEnv = makeTestEnv();
      driver = await startDriverFor(testEnv, "events");
      app = await startSession(driver, { name: "events" });
      assert.equal(await app.executeAsync(INSTALL_LISTENER), null);
    },
    { timeout: 30_000 },
  );

  after(async () => {
    await app?.stop();
    await driver?.stop();
    testEnv?.cleanup();
  });

  const program = () => app.programs[0].pid;
  const lineCount = (job) => app.executeSync("return (window.__e2eFlood.lines[arguments[0]] ?? []).length", [job]);

  async function waitRun(job) {
    return waitFor(async () => {
      const state = await app.executeSync("return window.__e2eFlood.runs[arguments[0]]", [job]);
      return state?.settled && state;
    }, { timeoutMs: TEST_TIMEOUT, intervalMs: 250, what: `the answer of run_ffmpeg ${job}` });
  }

  test("100,000 lines reach the page once each, in order, all before the answer", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "flood-order", async () => {
      const expected = execFileSync("ffprobe", FLOOD_ARGS, { encoding: "utf8", maxBuffer: 64 << 20 }).split("\n").slice(0, -1);
      assert.equal(expected.length, 100_000);

      await app.executeSync(START_RUN, ["flood-1", "ffprobe", FLOOD_ARGS]);
      const result = await waitRun("flood-1");
      assert.equal(result.ok, true, JSON.stringify(result));
      assert.equal(result.value.code, 0);
      assert.equal(result.linesAtAnswer, expected.length, "every line was there when the answer came");
      // compared whole, in one piece: a lost, doubled or swapped line shows as a difference
      const received = await app.executeSync("return window.__e2eFlood.lines['flood-1'].join('\\n')");
      assert.equal(received, expected.join("\n"));
    }),
  );

  test("while a flood streams, commands are answered and a cancel ends the run", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "flood-cancel", async () => {
      await app.executeSync(START_RUN, ["flood-2", "ffprobe", ENDLESS_ARGS]);
      await waitFor(async () => (await lineCount("flood-2")) > 1000, {
        timeoutMs: 30_000,
        what: "the flood to reach the page",
      });
      const [probe] = descendantsNamed(program(), "ffprobe");
      assert.ok(probe, "the flood runs as a child of the program");

      // an ordinary command is answered while the run is still streaming
      const other = await app.executeAsync(INVOKE_DURING_RUN, ["flood-2", "unique_path", { dir: testEnv.dirs.root, base: "x", ext: "mkv" }]);
      assert.equal(other.ok, true, JSON.stringify(other));
      assert.equal(other.runSettled, false, "answered before the flood ended");
      assert.ok(existsSync(`/proc/${probe}`), "the flood was still running");

      // and Stop's command ends it: the run reports cancelled and its process is gone
      const cancel = await app.executeAsync(INVOKE_DURING_RUN, ["flood-2", "cancel_ffmpeg", { job: "flood-2" }]);
      assert.deepEqual({ ok: cancel.ok, value: cancel.value, runSettled: cancel.runSettled },
        { ok: true, value: null, runSettled: false });
      const result = await waitRun("flood-2");
      assert.equal(result.ok, true, JSON.stringify(result));
      assert.equal(result.value.cancelled, true);
      assert.equal(result.value.code, null);
      assert.deepEqual(descendantsNamed(program(), "ffprobe"), []);
      assert.equal(existsSync(`/proc/${probe}`), false, `process ${probe} still exists`);

      // the lines that did arrive are the flood's own, in order, none twice
      const received = await app.executeSync("return window.__e2eFlood.lines['flood-2'].map(Number)");
      assert.ok(received.length >= 1000);
      received.forEach((pts, i) => assert.equal(pts, i * 10, `line ${i}`));
    }),
  );
});
