// The engine commands through the real page, with Debian's ffmpeg, and the
// program's start-up when its surroundings are unusual.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, readlinkSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startDriverFor, startSession, withScreenshotOnFailure } from "./lib/app.mjs";
import { makeTestEnv, programBinary } from "./lib/env.mjs";
import { descendantsNamed, killTree } from "./lib/processes.mjs";
import { waitFor } from "./lib/webdriver.mjs";
import { windowsOfPid } from "./lib/x11.mjs";

const TEST_TIMEOUT = 30_000;
// The application identifier the default build settings give.
const APP_ID = process.env.VANTOREL_IDENTIFIER || "example.vantorel.desktop";

function makeMedia(file, seconds) {
  execFileSync(
    "ffmpeg",
    ["-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", `testsrc2=duration=${seconds}:size=320x240:rate=25`,
      "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`, "-c:v", "mpeg4", "-c:a", "aac", "-shortest", file],
    { stdio: ["ignore", "ignore", "pipe"], timeout: 20_000 },
  );
}

// Collects every ffmpeg-line event by job in the page, and starts runs there
// without waiting, so a test can act while a run is under way.
const INSTALL_LISTENER = `
  const done = arguments[arguments.length - 1];
  if (window.__e2eEngine) return done(null);
  const state = (window.__e2eEngine = { lines: {}, runs: {} });
  const ipc = window.__VANTOREL_IPC__;
  ipc.onEvent((name, payload) => {
    if (name !== "ffmpeg-line") return;
    const { job, line } = payload;
    (state.lines[job] ??= []).push(line);
  });
  ipc.invoke("plugin:event|listen", { event: "ffmpeg-line", handler: 7001 }).then(() => done(null), (e) => done(String(e)));
`;

const START_RUN = `
  const [job, program, args, output] = arguments;
  const state = window.__e2eEngine;
  const run = (state.runs[job] = { settled: false });
  window.__VANTOREL_IPC__.invoke("run_ffmpeg", output ? { job, program, args, output } : { job, program, args }).then(
    (value) => Object.assign(run, {
      settled: true, ok: true, value, keys: Object.keys(value), at: Date.now(), linesAtAnswer: (state.lines[job] ?? []).slice(),
    }),
    (error) => Object.assign(run, { settled: true, ok: false, error: String(error), at: Date.now() }),
  );
`;

describe("engine commands through the page", () => {
  let testEnv;
  let driver;
  let app;
  let work;
  let engineDir;
  let input;

  before(
    async () => {
      testEnv = makeTestEnv();
      work = join(testEnv.dirs.root, "media");
      mkdirSync(work);
      engineDir = join(testEnv.dirs.data, APP_ID, "ffmpeg");
      input = join(work, "source.mkv");
      makeMedia(input, 2);
      driver = await startDriverFor(testEnv, "engine");
      app = await startSession(driver, { name: "engine" });
      assert.equal(await app.executeAsync(INSTALL_LISTENER), null);
    },
    { timeout: TEST_TIMEOUT },
  );

  after(async () => {
    await app?.stop();
    await driver?.stop();
    testEnv?.cleanup();
  });

  const program = () => app.programs[0].pid;

  async function run(job, name, args, timeoutMs = 20_000, output = null) {
    await app.executeSync(START_RUN, [job, name, args, output]);
    return waitRun(job, timeoutMs);
  }

  async function waitRun(job, timeoutMs = 20_000) {
    return waitFor(async () => {
      const state = await app.executeSync("return window.__e2eEngine.runs[arguments[0]]", [job]);
      return state?.settled && state;
    }, { timeoutMs, what: `the answer of run_ffmpeg ${job}` });
  }

  const linesOf = (job) => app.executeSync("return window.__e2eEngine.lines[arguments[0]] ?? []", [job]);

  test("ffmpeg_status tells the installed engine from the system's", { timeout: TEST_TIMEOUT }, async () => {
    const passes = `#!/bin/sh\n[ "$1" = -version ] && exit 0\necho "installed $(basename "$0"): $*"\nexit 7\n`;
    const fails = "#!/bin/sh\nexit 1\n";
    const states = [
      { name: "nothing installed", files: null, expect: { source: "system", version: null } },
      {
        name: "both programs and a version file",
        files: { ffmpeg: passes, ffprobe: passes, version: " 6.1.1-e2e build\t7 \r\n\n" },
        expect: { source: "app", version: " 6.1.1-e2e build\t7 \r\n\n" },
        // an installed program is started instead of the system's
        run: { program: "ffprobe", args: ["-hide_banner", "x y"], code: 7, stdout: "installed ffprobe: -hide_banner x y\n" },
      },
      { name: "no version file", files: { ffmpeg: passes, ffprobe: passes }, expect: { source: "app", version: null } },
      {
        name: "a version file that is not UTF-8",
        files: { ffmpeg: passes, ffprobe: passes, version: Buffer.from([0x36, 0xff, 0xfe, 0x0a]) },
        expect: { source: "app", version: null },
      },
      {
        name: "ffprobe not installed",
        files: { ffmpeg: passes },
        expect: { source: "system", version: null },
        // an incomplete pair is not used: the runs start the system's programs, as the status says
        run: { program: "ffprobe", args: ["-version"], code: 0, stdout: /^ffprobe version / },
      },
      {
        name: "installed ffmpeg fails its test",
        files: { ffmpeg: fails, ffprobe: passes, version: "6\n" },
        expect: { source: "system", version: null },
        // the runs start the copy the status names, not the broken one
        run: { program: "ffmpeg", args: ["-version"], code: 0, stdout: /^ffmpeg version / },
      },
      {
        name: "installed programs not executable",
        files: { ffmpeg: passes, ffprobe: passes, version: "6\n" },
        mode: 0o644,
        expect: { source: "system", version: null },
        run: { program: "ffmpeg", args: ["-version"], code: 0, stdout: /^ffmpeg version / },
      },
    ];
    try {
      for (const [i, state] of states.entries()) {
        rmSync(join(testEnv.dirs.data, APP_ID), { recursive: true, force: true });
        if (state.files) {
          mkdirSync(engineDir, { recursive: true });
          for (const [file, content] of Object.entries(state.files)) {
            writeFileSync(join(engineDir, file), content);
            if (file !== "version") chmodSync(join(engineDir, file), state.mode ?? 0o755);
          }
        }
        const status = await app.invoke("ffmpeg_status");
        assert.deepEqual(status, { ok: true, value: state.expect }, state.name);
        if (state.run) {
          const result = await run(`job-status-${i}`, state.run.program, state.run.args);
          assert.equal(result.ok, true, `${state.name}: ${JSON.stringify(result)}`);
          assert.equal(result.value.code, state.run.code, `${state.name}: ${JSON.stringify(result.value)}`);
          if (state.run.stdout instanceof RegExp) assert.match(result.value.stdout, state.run.stdout, state.name);
          else assert.equal(result.value.stdout, state.run.stdout, state.name);
        }
      }
    } finally {
      rmSync(join(testEnv.dirs.data, APP_ID), { recursive: true, force: true });
    }
  });

  test("a real conversion reports its progress lines under its own job id", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "conversion", async () => {
      const output = await app.invoke("unique_path", { dir: work, base: "converted", ext: "mp4" });
      assert.deepEqual(output, { ok: true, value: join(work, "converted.mp4") });
      // -y, as the page passes it: the name is reserved as an empty file that the run writes over
      const args = ["-nostdin", "-hide_banner", "-y", "-i", input, "-c:v", "mpeg4", "-c:a", "aac",
        "-progress", "pipe:1", "-nostats", output.value];
      // a conversion names its output, which is what the answer's size is of
      const result = await run("f1", "ffmpeg", args, 20_000, output.value);
      assert.equal(result.ok, true, JSON.stringify(result));
      const { code, cancelled, stdout, stderr_tail: tail } = result.value;
      assert.deepEqual([...result.keys].sort(), ["cancelled", "code", "output_size", "stderr_tail", "stdout", "write_error"]);
      assert.equal(result.value.write_error, null, "a run that wrote its output names no write failure");
      assert.equal(code, 0, `ffmpeg failed: ${tail}`);
      assert.equal(cancelled, false);
      assert.ok(statSync(output.value).size > 10_000, "the output file was written");
      assert.equal(result.value.output_size, statSync(output.value).size, "the answer tells the written size");
      assert.ok(tail.split("\n").length <= 15, `at most 15 stderr lines: ${tail}`);
      assert.ok(!tail.endsWith("\n"));

      // every stdout line arrived as an event before the answer did, as the
      // page unsubscribes on the answer
      const expected = stdout.split("\n").slice(0, -1);
      assert.deepEqual(result.linesAtAnswer, expected);
      const times = expected.filter((line) => line.startsWith("out_time_us=")).map((line) => Number(line.slice(12)));
      assert.ok(times.length >= 1, `out_time_us lines in ${stdout}`);
      assert.deepEqual([...times].sort((a, b) => a - b), times, "progress only moves forward");
      assert.ok(Math.abs(times.at(-1) - 2_000_000) < 200_000, `the last progress is near 2 s: ${times.at(-1)}`);
      assert.equal(expected.at(-1), "progress=end");

      // the output as the page's probe sees it; its lines carry the probe's id
      const probe = await run("e2e-probe-1", "ffprobe", ["-v", "error", "-print_format", "json", "-show_entries",
        "format=duration:stream=codec_type,codec_name", output.value]);
      assert.equal(probe.value?.code, 0, JSON.stringify(probe));
      const info = JSON.parse(probe.value.stdout);
      assert.ok(Math.abs(Number(info.format.duration) - 2) < 0.1, `duration ${info.format.duration}`);
      assert.deepEqual(info.streams.map((s) => `${s.codec_type}:${s.codec_name}`).sort(), ["audio:aac", "video:mpeg4"]);
      assert.deepEqual(await linesOf("e2e-probe-1"), probe.value.stdout.split("\n").slice(0, -1));
      assert.deepEqual(await linesOf("f1"), expected, "no probe line was tagged f1");

      // a cancel after the run has ended changes nothing
      assert.deepEqual(await app.invoke("cancel_ffmpeg", { job: "f1" }), { ok: true, value: null });
      assert.ok(existsSync(output.value));
    }),
  );

  test("cancelling a long encode ends it at once and leaves no ffmpeg behind", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "cancel", async () => {
      assert.deepEqual(await app.invoke("cancel_ffmpeg", { job: "never-started" }), { ok: true, value: null });
      const output = (await app.invoke("unique_path", { dir: work, base: "long", ext: "mkv" })).value;
      await app.executeSync(START_RUN, ["f2", "ffmpeg", ["-nostdin", "-hide_banner", "-y", "-re", "-f", "lavfi", "-i",
        "testsrc2=duration=60:size=320x240:rate=25", "-c:v", "mpeg4", "-progress", "pipe:1", "-nostats", output]]);
      await waitFor(async () => (await linesOf("f2")).some((line) => line.startsWith("out_time_us=")), {
        timeoutMs: 10_000,
        what: "the first progress line of f2",
      });
      const running = descendantsNamed(program(), "ffmpeg");
      assert.equal(running.length, 1, "the encode runs as a child of the program");

      const cancelledAt = await app.executeSync("return Date.now()");
      assert.deepEqual(await app.invoke("cancel_ffmpeg", { job: "f2" }), { ok: true, value: null });
      const result = await waitRun("f2", 10_000);
      assert.equal(result.ok, true, JSON.stringify(result));
      assert.equal(result.value.code, null);
      assert.equal(result.value.cancelled, true);
      assert.ok(result.at - cancelledAt < 5_000, `the run answered ${result.at - cancelledAt} ms after the cancel`);
      // reaped, not left as a zombie nor handed to another parent
      assert.deepEqual(descendantsNamed(program(), "ffmpeg"), []);
      assert.equal(existsSync(`/proc/${running[0]}`), false, `process ${running[0]} still exists`);

      // the page then removes the unfinished output
      assert.ok(existsSync(output), "the encode had started writing");
      assert.deepEqual(await app.invoke("discard_output", { path: output }), { ok: true, value: null });
      assert.equal(existsSync(output), false);
    }),
  );

  test("unique_path skips taken names; discard_output deletes only what it handed out, once", { timeout: TEST_TIMEOUT }, async () => {
    const dir = join(work, "names");
    mkdirSync(dir);
    const taken = join(dir, "clip.mp4");
    writeFileSync(taken, "mine");
    const first = await app.invoke("unique_path", { dir, base: "clip", ext: "mp4" });
    assert.deepEqual(first, { ok: true, value: join(dir, "clip (1).mp4") });
    // reserved at once, empty, for the run to write over
    assert.equal(readFileSync(first.value, "utf8"), "");
    writeFileSync(first.value, "partial");
    // a name handed out is not handed out again, however it is spelled
    assert.deepEqual(await app.invoke("unique_path", { dir: `${dir}/`, base: "clip", ext: "mp4" }), {
      ok: true,
      value: join(dir, "clip (2).mp4"),
    });

    const discard = (path) => app.invoke("discard_output", { path });
    // never handed out: left alone
    assert.deepEqual(await discard(taken), { ok: true, value: null });
    assert.equal(readFileSync(taken, "utf8"), "mine");
    // the same path written another way still matches
    assert.deepEqual(await discard(`${dir}/./clip (1).mp4`), { ok: true, value: null });
    assert.equal(existsSync(first.value), false);
    // a second discard of the same path deletes nothing
    writeFileSync(first.value, "someone else's");
    assert.deepEqual(await discard(first.value), { ok: true, value: null });
    assert.equal(readFileSync(first.value, "utf8"), "someone else's");
    // handed out but never written: its empty reservation goes, nothing to report
    assert.deepEqual(await discard(join(dir, "clip (2).mp4")), { ok: true, value: null });
    assert.equal(existsSync(join(dir, "clip (2).mp4")), false);
    assert.equal(readFileSync(taken, "utf8"), "mine");
  });
});

describe("start-up", () => {
  let testEnv;
  const started = [];

  before(() => {
    testEnv = makeTestEnv();
  });

  after(async () => {
    for (const pid of started) await killTree(pid);
    testEnv?.cleanup();
  });

  // The shell closes the descriptors before it execs, so the pid is the program's.
  function launch(script, env, stdio = "ignore") {
    const child = spawn("sh", ["-c", `ulimit -c 0; ${script}`, programBinary()], { env, stdio, cwd: testEnv.dirs.root });
    started.push(child.pid);
    return child;
  }

  // The windows of a program that must keep running; it ending is the failure.
  function windowsOfRunning(child, what) {
    return waitFor(async () => {
      if (child.exitCode !== null || child.signalCode !== null) {
        throw new Error(`the program ended (${child.exitCode ?? child.signalCode})`);
      }
      const found = await windowsOfPid(child.pid, { env: testEnv.env });
      return found.length > 0 && found;
    }, { timeoutMs: 20_000, what });
  }

  // How a program started with piped output ended ({code, signal}, or null if it
  // still ran after 10 s), and what it wrote to standard error.
  async function endingWithin10s(child) {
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
    return { ended, stderr };
  }

  test("runs with its standard descriptors closed, on /dev/null", { timeout: TEST_TIMEOUT }, async () => {
    const child = launch('exec "$0" 0<&- 1>&- 2>&-', testEnv.env);
    const windows = await windowsOfRunning(child, "the window of the program started without standard descriptors");
    assert.deepEqual(windows.map((w) => w.name), ["Vantorel"]);
    assert.equal(readlinkSync(`/proc/${child.pid}/exe`), programBinary());
    for (const fd of [0, 1, 2]) assert.equal(readlinkSync(`/proc/${child.pid}/fd/${fd}`), "/dev/null", `descriptor ${fd}`);
    await killTree(child.pid);
  });

  test("without a display it ends at once, failing, and says GTK could not start", { timeout: TEST_TIMEOUT }, async () => {
    const { DISPLAY: _display, WAYLAND_DISPLAY: _wayland, ...env } = testEnv.env;
    const child = launch('exec "$0"', env, ["ignore", "pipe", "pipe"]);
    const { ended, stderr } = await endingWithin10s(child);
    assert.ok(ended, "the program was still running 10 s after it started");
    assert.ok(ended.code !== 0, `it ended with ${JSON.stringify(ended)}`);
    assert.match(stderr, /GTK/);
    assert.deepEqual(await windowsOfPid(child.pid, { env: testEnv.env, all: true }), []);
  });

  // Soft limit, hard limit and what /proc says of the running program.
  const openFileLimits = (pid) => {
    const line = readFileSync(`/proc/${pid}/limits`, "utf8").split("\n").find((l) => l.startsWith("Max open files"));
    const [soft, hard] = line.replace("Max open files", "").trim().split(/\s+/);
    return { soft, hard };
  };

  test("raises a low soft limit on open files to the hard limit and runs", { timeout: TEST_TIMEOUT }, async () => {
    const child = launch('ulimit -Sn 20 && exec "$0"', testEnv.env);
    const windows = await windowsOfRunning(child, "the window of the program started with a soft limit of 20 open files");
    assert.deepEqual(windows.map((w) => w.name), ["Vantorel"]);
    const { soft, hard } = openFileLimits(child.pid);
    assert.equal(soft, hard);
    await killTree(child.pid);
  });

  test("with a hard limit of 20 open files it ends at once and names the limit", { timeout: TEST_TIMEOUT }, async () => {
    const child = launch('ulimit -n 20 && exec "$0"', testEnv.env, ["ignore", "pipe", "pipe"]);
    const { ended, stderr } = await endingWithin10s(child);
    assert.ok(ended, `the program was still running 10 s after it started: ${stderr}`);
    assert.ok(ended.code !== 0, `it ended with ${JSON.stringify(ended)}`);
    assert.match(stderr, /^vantorel: the limit on open files is 20, too low to run; at least \d+ are needed/m);
    assert.doesNotMatch(stderr, /CRITICAL|assertion/i);
    assert.deepEqual(await windowsOfPid(child.pid, { env: testEnv.env, all: true }), []);
  });
});
