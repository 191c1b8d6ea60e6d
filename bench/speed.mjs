// Speed benchmark of the real program under a private X server, driven through
// WebKitWebDriver like the end-to-end suites: each figure is a ratio of paired
// runs made in this one run, interleaved, so the machine's other load falls on
// both sides alike. Not a test: run it with `bash bench/speed.sh BUILD_DIR`.
// BENCH_ROUNDS (default 5) sets the pairs per figure; BENCH_ONLY (a comma list
// of events, memory, cpu, queue) picks figures.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { cpus } from "node:os";
import { join } from "node:path";
import { startDriverFor, startSession } from "../tests/e2e/lib/app.mjs";
import { makeTestEnv } from "../tests/e2e/lib/env.mjs";
import { descendantPids } from "../tests/e2e/lib/processes.mjs";
import { setTimeouts, waitFor } from "../tests/e2e/lib/webdriver.mjs";

const ROUNDS = Number(process.env.BENCH_ROUNDS || 5);
const ONLY = new Set((process.env.BENCH_ONLY || "events,memory,cpu,queue").split(","));
const APP_ID = process.env.VANTOREL_IDENTIFIER || "example.vantorel.desktop";
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());

// 60,000 stdout lines: ffprobe's frame report of a short generated clip.
const FLOOD_ARGS = ["-v", "error", "-f", "lavfi", "-i", "testsrc2=duration=20:size=64x64:rate=100", "-show_frames"];
// About 50 MB of stdout, nearly all of it one line: a packet's hex dump.
const BIG_ARGS = ["-v", "error", "-f", "lavfi", "-i", "color=s=3400x3400:d=0.04:r=25,format=gray", "-show_packets",
  "-show_data", "-of", "json=c=1"];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (x, digits = 3) => (Number.isFinite(x) ? x.toFixed(digits) : String(x));
const rows = [];
const ratios = [];
function record(name, samples, goal, unit = "×") {
  const m = median(samples);
  rows.push({ name, median: m, min: Math.min(...samples), max: Math.max(...samples), n: samples.length, goal, unit });
  ratios.push(`${name} = ${fmt(m)}${unit} (min ${fmt(Math.min(...samples))}, max ${fmt(Math.max(...samples))}, n ${samples.length}; goal ${goal})`);
}
const log = (...args) => console.error("bench:", ...args);

function wallOf(command, args) {
  const start = process.hrtime.bigint();
  const done = spawnSync(command, args, { stdio: ["ignore", "ignore", "ignore"] });
  if (done.status !== 0) throw new Error(`${command} failed with ${done.status}`);
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// utime+stime and cutime+cstime of one process, in seconds.
function cpuOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const n = (i) => Number(fields[i - 3]);
  return { own: (n(14) + n(15)) / TICKS, children: (n(16) + n(17)) / TICKS };
}
const rssMb = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
const commOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
};

const INSTALL_COUNTER = `
  const done = arguments[arguments.length - 1];
  if (window.__bench) return done(null);
  const state = (window.__bench = { counts: {}, last: {}, runs: {} });
  window.__VANTOREL_IPC__.onEvent((name, payloadJson) => {
    if (name !== "ffmpeg-line") return;
    const { job, line } = JSON.parse(payloadJson);
    state.counts[job] = (state.counts[job] ?? 0) + 1;
  });
  window.__VANTOREL_IPC__.invoke("plugin:event|listen", { event: "ffmpeg-line", handler: 9001 }).then(() => done(null), (e) => done(String(e)));
`;
// Starts a run; while it streams, times small round trips one after another.
const START_RUN = `
  const [job, program, args] = arguments;
  const state = window.__bench;
  const run = (state.runs[job] = { settled: false, trips: [], started: performance.now() });
  const ipc = window.__VANTOREL_IPC__;
  ipc.invoke("run_ffmpeg", { job, program, args }).then(
    (value) => Object.assign(run, { settled: true, ok: true, code: value.code, seconds: (performance.now() - run.started) / 1000,
      linesAtAnswer: state.counts[job] ?? 0 }),
    (error) => Object.assign(run, { settled: true, ok: false, error: String(error) }),
  );
  (async () => {
    while (!run.settled) {
      const t = performance.now();
      await ipc.invoke("plugin:app|version");
      if (!run.settled) run.trips.push(performance.now() - t);
    }
  })();
`;

async function startApp(testEnv, name) {
  const driver = await startDriverFor(testEnv, name);
  const app = await startSession(driver, { name });
  await setTimeouts(app.session, { script: 900_000 });
  return { driver, app };
}

async function pageRun(app, job, program, args) {
  await app.executeSync(START_RUN, [job, program, args]);
  return waitFor(async () => {
    const run = await app.executeSync("return window.__bench.runs[arguments[0]]", [job]);
    return run?.settled && run;
  }, { timeoutMs: 600_000, intervalMs: 50, what: `run ${job}` });
}

async function benchEvents(app) {
  const expected = execFileSync("ffprobe", FLOOD_ARGS, { maxBuffer: 64 << 20, encoding: "utf8" }).split("\n").length - 1;
  const speed = [];
  const worstTrip = [];
  for (let i = 0; i < ROUNDS; i++) {
    const direct = wallOf("ffprobe", FLOOD_ARGS);
    const run = await pageRun(app, `events-${i}`, "ffprobe", FLOOD_ARGS);
    if (!run.ok || run.code !== 0 || run.linesAtAnswer !== expected)
      throw new Error(`the flood run went wrong: ${JSON.stringify({ ...run, trips: run.trips.length })}, ${expected} lines expected`);
    speed.push(direct / run.seconds);
    worstTrip.push(Math.max(0, ...run.trips) / 1000);
    log(`events round ${i + 1}: direct ${fmt(direct)} s, through the page ${fmt(run.seconds)} s, ${expected} lines, worst round trip ${fmt(worstTrip.at(-1))} s`);
  }
  record("events: page line rate / engine rate into /dev/null (60,000 lines)", speed, ">= 1.0");
  record("events: slowest command round trip during the flood, seconds", worstTrip, "<= 1 s", " s");
}

async function benchMemory(app, pid) {
  const growth = [];
  for (let i = 0; i < Math.min(ROUNDS, 3); i++) {
    await new Promise((r) => setTimeout(r, 2000));
    const before = rssMb(pid);
    const run = await pageRun(app, `memory-${i}`, "ffprobe", BIG_ARGS);
    if (!run.ok || run.code !== 0) throw new Error(`the large run failed: ${JSON.stringify(run)}`);
    await new Promise((r) => setTimeout(r, 3000));
    const after = rssMb(pid);
    growth.push(after - before);
    log(`memory round ${i + 1}: resident ${fmt(before, 1)} MB before, ${fmt(after, 1)} MB 3 s after a run with ~50 MB of stdout`);
  }
  record("memory: main process resident growth after 50 MB of stdout, MB", growth, "<= 30 MB", " MB");
}

function makeClip(file, seconds, size, rate = 25) {
  execFileSync("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
    `testsrc2=duration=${seconds}:size=${size}:rate=${rate}`, "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", file]);
}

const CLICK_CONVERT = `
  const button = [...document.querySelectorAll("header button")].find((b) => /^Convert/.test(b.textContent.trim()));
  if (!button || button.disabled) return false;
  button.click();
  return true;
`;
// Waits in the page, without polling from here (polling would cost the program CPU and time).
const WAIT_DONE_ROWS = `
  const [count, done] = arguments;
  const doneRows = () => document.querySelectorAll("div[role='option'] button[title='Show in folder']").length;
  if (doneRows() >= count) return done(true);
  const observer = new MutationObserver(() => {
    if (doneRows() >= count) {
      observer.disconnect();
      done(true);
    }
  });
  observer.observe(document.body, { subtree: true, childList: true });
`;
const waitDoneRows = (app, count) => app.executeAsync(WAIT_DONE_ROWS, [count], 900_000);
const PROBED_ROWS = `return [...document.querySelectorAll("div[role='option']")].filter((r) => /\\d:\\d\\d/.test(r.textContent)).length`;

async function reloadPage(app) {
  await app.executeSync("location.reload()");
  await waitFor(() => app.executeSync(`return !!document.querySelector("header button")`), { timeoutMs: 30_000, what: "the main window" });
}

// The program's processes other than the engine: the main process and WebKit's helpers.
function programCpu(pid) {
  let own = cpuOf(pid).own;
  for (const helper of descendantPids(pid)) {
    if (["ffmpeg", "ffprobe"].includes(commOf(helper))) continue;
    try {
      own += cpuOf(helper).own;
    } catch {
      // ended meanwhile
    }
  }
  return { own, children: cpuOf(pid).children };
}

async function benchCpu(app, pid, work) {
  const clip = join(work, "cpu-source.mp4");
  makeClip(clip, 20, "1920x1080");
  const ratio = [];
  for (let i = 0; i < Math.min(ROUNDS, 3); i++) {
    await reloadPage(app);
    await app.invoke("plugin:test|drop", { paths: [clip] });
    await waitFor(async () => (await app.executeSync(PROBED_ROWS)) === 1, { timeoutMs: 30_000, what: "the probed row" });
    const before = programCpu(pid);
    if (!(await app.executeSync(CLICK_CONVERT))) throw new Error("no Convert button");
    await waitDoneRows(app, 1);
    const after = programCpu(pid);
    const own = after.own - before.own;
    const child = after.children - before.children;
    ratio.push((own + child) / child);
    log(`cpu round ${i + 1}: program ${fmt(own, 2)} s CPU, engine ${fmt(child, 2)} s CPU`);
    for (const name of readdirSync(work)) if (name.startsWith("cpu-source") && name !== "cpu-source.mp4") rmSync(join(work, name));
  }
  record("cpu: (program + engine CPU) / engine CPU, 20 s 1080p conversion through the page", ratio, "<= 1.05");
}

// The installed engine: the real programs behind a wrapper that notes each command line.
function installRecordingEngine(testEnv, logFile) {
  const dir = join(testEnv.dirs.data, APP_ID, "ffmpeg");
  mkdirSync(dir, { recursive: true });
  for (const name of ["ffmpeg", "ffprobe"]) {
    const real = execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    writeFileSync(join(dir, name), `#!/bin/sh\n{ printf '%s\\0' ${name} "$@"; printf '\\001\\0'; } >> '${logFile}'\nexec '${real}' "$@"\n`);
    chmodSync(join(dir, name), 0o755);
  }
}
function recordedCommands(logFile) {
  let text;
  try {
    text = readFileSync(logFile, "utf8");
  } catch {
    return [];
  }
  const commands = [];
  let current = [];
  for (const part of text.split("\0")) {
    if (part === "\u0001") {
      commands.push(current);
      current = [];
    } else if (part !== "") current.push(part);
  }
  return commands.filter((c) => !(c.length === 2 && c[1] === "-version"));
}

async function benchQueue(app, work, logFile) {
  const clips = [];
  const clipDir = join(work, "clips");
  mkdirSync(clipDir, { recursive: true });
  for (let i = 0; i < 50; i++) {
    const file = join(clipDir, `clip${String(i).padStart(2, "0")}.mp4`);
    makeClip(file, 1, "320x240");
    clips.push(file);
  }
  const isClip = (name) => /^clip\d\d\.mp4$/.test(name);
  const clearOutputs = () => {
    for (const name of readdirSync(clipDir)) if (!isClip(name)) rmSync(join(clipDir, name));
  };
  const ratio = [];
  const probes = [];
  for (let i = 0; i < Math.min(ROUNDS, 3); i++) {
    clearOutputs();
    await reloadPage(app);
    rmSync(logFile, { force: true });
    const start = process.hrtime.bigint();
    await app.invoke("plugin:test|drop", { paths: clips });
    await waitFor(() => app.executeSync(CLICK_CONVERT), { timeoutMs: 30_000, intervalMs: 20, what: "the Convert button" });
    await waitDoneRows(app, 50);
    const program = Number(process.hrtime.bigint() - start) / 1e9;
    const commands = recordedCommands(logFile);
    // the queue's conversions only, not the page's other runs (the encoder detection after a reload)
    const conversions = commands.filter((c) => c[0] === "ffmpeg" && c.some((arg) => arg.includes(clipDir)));
    const probed = commands.filter((c) => c[0] === "ffprobe").map((c) => c.at(-1));
    probes.push(probed.length);
    const sources = probed.filter((path) => clips.includes(path)).length;
    const perSource = Math.max(0, ...clips.map((clip) => probed.filter((path) => path === clip).length));

    clearOutputs();
    const loopStart = process.hrtime.bigint();
    for (const [name, ...args] of conversions) {
      const done = spawnSync(name, args, { stdio: ["ignore", "ignore", "ignore"] });
      if (done.status !== 0) throw new Error(`${name} ${args.join(" ")} failed`);
    }
    const loop = Number(process.hrtime.bigint() - loopStart) / 1e9;
    ratio.push(program / loop);
    log(`queue round ${i + 1}: program ${fmt(program, 2)} s for ${conversions.length} conversions and ${probes.at(-1)} probes ` +
      `(${sources} of the sources, at most ${perSource} of one source, ${probes.at(-1) - sources} of outputs); ` +
      `the same ffmpeg commands in a loop ${fmt(loop, 2)} s`);
  }
  record("queue: 50 one-second clips, program wall time / the same ffmpeg commands in a loop", ratio, "<= 1.3");
  record("queue: ffprobe runs for 50 files (intake + outputs)", probes, "100", "");
}

async function main() {
  const testEnv = makeTestEnv();
  const work = join(testEnv.dirs.root, "media");
  mkdirSync(work);
  const logFile = join(testEnv.dirs.root, "engine-commands.log");
  const { driver, app } = await startApp(testEnv, "bench");
  try {
    const pid = app.programs[0].pid;
    await waitFor(() => app.executeSync(`return !!document.querySelector("header button")`), { timeoutMs: 30_000, what: "the main window" });
    if (ONLY.has("events") || ONLY.has("memory")) {
      const error = await app.executeAsync(INSTALL_COUNTER);
      if (error) throw new Error(error);
    }
    if (ONLY.has("events")) await benchEvents(app);
    if (ONLY.has("memory")) await benchMemory(app, pid);
    if (ONLY.has("cpu") || ONLY.has("queue")) await reloadPage(app);
    if (ONLY.has("cpu")) await benchCpu(app, pid, work);
    if (ONLY.has("queue")) {
      installRecordingEngine(testEnv, logFile);
      await benchQueue(app, work, logFile);
    }
  } finally {
    await app.stop();
    await driver.stop();
    testEnv.cleanup();
    printResults();
  }
}

function printResults() {
  console.log(`vantorel speed benchmark, ${new Date().toISOString()}, nproc ${cpus().length}, load ${readFileSync("/proc/loadavg", "utf8").trim()}`);
  console.log("");
  console.log("| figure | median | min | max | n | goal |");
  console.log("|---|---|---|---|---|---|");
  for (const r of rows) console.log(`| ${r.name} | ${fmt(r.median)}${r.unit} | ${fmt(r.min)} | ${fmt(r.max)} | ${r.n} | ${r.goal} |`);
  console.log("");
  for (const line of ratios) console.log(line);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
