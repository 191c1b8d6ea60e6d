// Engine lines under load, through the real page: a flood of stdout lines
// arrives whole and in order before the run's answer, and the program keeps
// answering commands, and stops a run, while a flood streams.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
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
  ipc.onEvent((name, payload) => {
    if (name !== "ffmpeg-line") return;
    const { job, line } = payload;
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

// About 25 MB of stdout, nearly all of it one line: a packet's hex dump as compact JSON.
const LONG_LINE_ARGS = ["-v", "error", "-f", "lavfi", "-i", "color=s=2400x2400:d=0.04:r=25,format=gray", "-show_packets",
  "-show_data", "-of", "json=c=1"];

// The same 32-bit FNV-1a over UTF-16 code units on both sides, so a long text
// is compared without carrying it out of the page.
const FNV_TEXT = `
  const fnv = (text) => {
    let h = 0x811c9dc5;
    for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193) >>> 0;
    return h;
  };
`;
function fnv(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return h;
}
const residentMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;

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

  test("a line of tens of megabytes arrives whole, and the program gives its memory back", { timeout: 120_000 }, () =>
    withScreenshotOnFailure(app, "long-line", async () => {
      const expected = execFileSync("ffprobe", LONG_LINE_ARGS, { encoding: "utf8", maxBuffer: 256 << 20 }).split("\n");
      const longest = expected.reduce((a, b) => (b.length > a.length ? b : a));
      assert.ok(longest.length > 20_000_000, `the longest line has ${longest.length} characters`);

      const rounds = [];
      for (let i = 0; i < 3; i++) {
        const before = residentMb(program());
        const job = `long-${i}`;
        await app.executeSync(START_RUN, [job, "ffprobe", LONG_LINE_ARGS]);
        const result = await waitRun(job);
        assert.equal(result.ok, true, JSON.stringify(result).slice(0, 500));
        // Drop the page's copies so that only the program's own memory is left to measure.
        const seen = await app.executeSync(`${FNV_TEXT}
          const [job] = arguments;
          const state = window.__e2eFlood;
          const lines = state.lines[job];
          const long = lines.reduce((a, b) => (b.length > a.length ? b : a));
          const seen = { lines: lines.length, longLength: long.length, longHash: fnv(long),
            stdoutHasIt: state.runs[job].value.stdout.includes(long) };
          delete state.lines[job];
          delete state.runs[job];
          return seen;`, [job]);
        assert.deepEqual(seen, { lines: expected.length - 1, longLength: longest.length, longHash: fnv(longest), stdoutHasIt: true });
        await new Promise((resolve) => setTimeout(resolve, 2000));
        rounds.push({ before, after: residentMb(program()) });
      }
      // Each run passes the line through the program several times over
      // (about a hundred megabytes of buffers); none of that may stay once the run is over.
      const growth = rounds.at(-1).after - rounds[0].before;
      assert.ok(growth < 60, `resident memory grew by ${growth.toFixed(0)} MB over three runs: ${JSON.stringify(rounds)}`);
    }),
  );
});

