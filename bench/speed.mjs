// Speed benchmark of the real program under a private X server, driven through
// WebKitWebDriver like the end-to-end suites: each figure is a ratio of paired
// runs made in this one run, interleaved, so the machine's other load falls on
// both sides alike. Not a test: run it with `bash bench/speed.sh BUILD_DIR`.
// BENCH_ROUNDS (default 5) sets the pairs per figure; BENCH_ONLY (a comma list
// of startup, events, memory, cpu, queue) picks figures; BENCH_CPU_SECONDS
// (default 60) is the length of the 1080p clip converted for the CPU figures,
// BENCH_PICTURES (default 400) and BENCH_PICTURE_ROUNDS the pictures' queue;
// BENCH_CLIPS=0 leaves the clips' queue out, BENCH_QUEUE_PROFILE records a perf
// profile of the main and web processes over each queue's first round.
// Engine lifetimes and each queued file's timeline come from the kernel's
// process events (perf's scheduler tracepoints, which need root or a low
// perf_event_paranoid); without them those figures are left out. The start-up figures
// start the program directly, as a user does, beside bench/bare-window.c, both
// timed from outside by bench/paint-watch.c (BENCH_PAINT_WATCH, BENCH_BARE_WINDOW).
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { cpus } from "node:os";
import { join } from "node:path";
import { startDriverFor, startSession } from "../tests/e2e/lib/app.mjs";
import { makeTestEnv, programBinary as programBinaryPath } from "../tests/e2e/lib/env.mjs";
import { descendantPids, killTree, processIdentity } from "../tests/e2e/lib/processes.mjs";
import { setTimeouts, waitFor } from "../tests/e2e/lib/webdriver.mjs";

const ROUNDS = Number(process.env.BENCH_ROUNDS || 5);
const ONLY = new Set((process.env.BENCH_ONLY || "startup,events,memory,cpu,lifetime,queue").split(","));
const APP_ID = process.env.VANTOREL_IDENTIFIER || "example.vantorel.desktop";
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());

// 60,000 stdout lines: ffprobe's frame report of a short generated clip.
const FLOOD_ARGS = ["-v", "error", "-f", "lavfi", "-i", "testsrc2=duration=20:size=64x64:rate=100", "-show_frames"];
// 100,000 lines, one per audio packet, for the round trips.
const LONG_FLOOD_ARGS = ["-v", "error", "-f", "lavfi", "-i", "sine=sample_rate=100000:samples_per_frame=10:duration=10",
  "-show_entries", "packet=pts", "-of", "csv=p=0"];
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
  const goalText = goal ? `; goal ${goal}` : "";
  ratios.push(`${name} = ${fmt(m)}${unit} (min ${fmt(Math.min(...samples))}, max ${fmt(Math.max(...samples))}, n ${samples.length}${goalText})`);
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
  window.__VANTOREL_IPC__.onEvent((name, payload) => {
    if (name !== "ffmpeg-line") return;
    const { job } = payload;
    state.counts[job] = (state.counts[job] ?? 0) + 1;
  });
  window.__VANTOREL_IPC__.invoke("plugin:event|listen", { event: "ffmpeg-line", handler: 9001 }).then(() => done(null), (e) => done(String(e)));
`;
// Starts a run; when asked, times small round trips one after another while it streams.
const START_RUN = `
  const [job, program, args, trips] = arguments;
  const state = window.__bench;
  const run = (state.runs[job] = { settled: false, trips: [], started: performance.now() });
  const ipc = window.__VANTOREL_IPC__;
  ipc.invoke("run_ffmpeg", { job, program, args }).then(
    (value) => Object.assign(run, { settled: true, ok: true, code: value.code, seconds: (performance.now() - run.started) / 1000,
      linesAtAnswer: state.counts[job] ?? 0 }),
    (error) => Object.assign(run, { settled: true, ok: false, error: String(error) }),
  );
  if (trips) (async () => {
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

async function pageRun(app, job, program, args, trips = false) {
  await app.executeSync(START_RUN, [job, program, args, trips]);
  return waitFor(async () => {
    const run = await app.executeSync("return window.__bench.runs[arguments[0]]", [job]);
    return run?.settled && run;
  }, { timeoutMs: 600_000, intervalMs: 50, what: `run ${job}` });
}

async function benchEvents(app) {
  const expected = execFileSync("ffprobe", FLOOD_ARGS, { maxBuffer: 64 << 20, encoding: "utf8" }).split("\n").length - 1;
  const longExpected = execFileSync("ffprobe", LONG_FLOOD_ARGS, { maxBuffer: 64 << 20, encoding: "utf8" }).split("\n").length - 1;
  const speed = [];
  const worstTrip = [];
  // One run first, not counted: the page compiles its delivery code on the first batches.
  await pageRun(app, "events-warm-up", "ffprobe", FLOOD_ARGS);
  for (let i = 0; i < ROUNDS; i++) {
    const direct = wallOf("ffprobe", FLOOD_ARGS);
    const run = await pageRun(app, `events-${i}`, "ffprobe", FLOOD_ARGS);
    if (!run.ok || run.code !== 0 || run.linesAtAnswer !== expected)
      throw new Error(`the flood run went wrong: ${JSON.stringify({ ...run, trips: run.trips.length })}, ${expected} lines expected`);
    speed.push(direct / run.seconds);
    log(`events round ${i + 1}: direct ${fmt(direct)} s, through the page ${fmt(run.seconds)} s, ${expected} lines`);
  }
  // The round trips on a run of their own, so that they do not slow the rate measured above.
  for (let i = 0; i < ROUNDS; i++) {
    const run = await pageRun(app, `trips-${i}`, "ffprobe", LONG_FLOOD_ARGS, true);
    if (!run.ok || run.code !== 0 || run.linesAtAnswer !== longExpected)
      throw new Error(`the flood run went wrong: ${JSON.stringify({ ...run, trips: run.trips.length })}, ${longExpected} lines expected`);
    worstTrip.push(Math.max(0, ...run.trips) / 1000);
    log(`round trips ${i + 1}: ${run.trips.length} round trips while ${longExpected} lines streamed, the slowest ${fmt(worstTrip.at(-1))} s`);
  }
  record("events: page line rate / engine rate into /dev/null (60,000 lines)", speed, ">= 1.0");
  record("events: slowest command round trip while 100,000 lines stream, seconds", worstTrip, "<= 1 s", " s");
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
// Waits in the page, without polling from here (polling would cost the program CPU and time);
// each wait answers within two minutes (false when the rows are not done yet), under the
// client's own limit on an answer's wait.
const WAIT_DONE_ROWS = `
  const [count, limitMs, done] = arguments;
  const doneRows = () => document.querySelectorAll("div[data-row] button[title='Show in folder']").length;
  if (doneRows() >= count) return done(true);
  const observer = new MutationObserver(() => {
    if (doneRows() >= count) {
      observer.disconnect();
      done(true);
    }
  });
  observer.observe(document.body, { subtree: true, childList: true });
  setTimeout(() => {
    observer.disconnect();
    done(doneRows() >= count);
  }, limitMs);
`;
async function waitDoneRows(app, count) {
  const started = Date.now();
  while (!(await app.executeAsync(WAIT_DONE_ROWS, [count, 120_000], 180_000))) {
    if (Date.now() - started > 1_800_000) throw new Error(`${count} done rows not reached in 30 minutes`);
  }
}
const PROBED_ROWS = `return [...document.querySelectorAll("div[role='option']")].filter((r) => /\\d:\\d\\d/.test(r.textContent)).length`;

// Just after a reload the page may not listen for drops yet: drop again until the files are listed.
async function dropUntilListed(app, paths) {
  const rows = () => app.executeSync(`return document.querySelectorAll("div[role='option']").length`);
  for (let attempt = 0; attempt < 10; attempt++) {
    await app.invoke("plugin:test|drop", { paths });
    try {
      await waitFor(async () => (await rows()) > 0, { timeoutMs: 2000, intervalMs: 50, what: "the dropped files" });
      return;
    } catch {
      // not listening yet
    }
  }
  throw new Error("the dropped files were never listed");
}

async function reloadPage(app) {
  await app.executeSync("location.reload()");
  await waitFor(() => app.executeSync(`return !!document.querySelector("header button")`), { timeoutMs: 30_000, what: "the main window" });
}

// The program's processes other than the engine, by role: the main process and WebKit's helpers.
function roleOf(pid, helper) {
  if (helper === pid) return "main";
  const comm = commOf(helper);
  if (comm.startsWith("WebKitWebProces")) return "web";
  if (comm.startsWith("WebKitNetworkPr")) return "network";
  return comm;
}
function programCpuByRole(pid) {
  const found = { main: cpuOf(pid).own, web: 0, network: 0, children: cpuOf(pid).children };
  for (const helper of descendantPids(pid)) {
    const role = roleOf(pid, helper);
    if (["ffmpeg", "ffprobe"].includes(role)) continue;
    try {
      found[role] = (found[role] ?? 0) + cpuOf(helper).own;
    } catch {
      // ended meanwhile
    }
  }
  return found;
}
function programCpu(pid) {
  const byRole = programCpuByRole(pid);
  const own = Object.entries(byRole).reduce((sum, [role, value]) => (role === "children" ? sum : sum + value), 0);
  return { own, children: byRole.children };
}

// Process starts and ends seen by the kernel (perf's scheduler tracepoints, all
// processes), so that an engine's lifetime is timed the same way whoever
// started it: from the fork to its exit. Null when perf cannot trace here.
function startProcessTrace(dir) {
  const file = join(dir, `processes-${Date.now()}.data`);
  const perf = spawn("perf", ["record", "-q", "-m", "4096", "-k", "CLOCK_MONOTONIC", "-o", file, "-e", "sched:sched_process_fork,sched:sched_process_exec,sched:sched_process_exit", "-a"],
    { stdio: ["ignore", "ignore", "pipe"] });
  let failed = false;
  perf.on("error", () => (failed = true));
  const ended = new Promise((resolve) => perf.on("close", resolve));
  return {
    ready: () => sleep(1000),
    async stop() {
      if (failed) return null;
      perf.kill("SIGINT");
      await ended;
      const text = spawnSync("perf", ["script", "-i", file, "-F", "pid,tid,time,event,trace"], { encoding: "utf8", maxBuffer: 256 << 20 });
      rmSync(file, { force: true });
      if (text.status !== 0) return null;
      // child pid -> { parent (process id of the forking process), forked, exec, exited }
      const runs = new Map();
      for (const line of text.stdout.split("\n")) {
        const m = /^\s*(\d+)\/(\d+)\s+([\d.]+):\s+sched:(\w+):\s+(.*)$/.exec(line);
        if (!m) continue;
        const [, tgid, , time, event, trace] = m;
        const t = Number(time);
        if (event === "sched_process_fork") {
          const child = Number(/child_pid=(\d+)/.exec(trace)?.[1]);
          runs.set(child, { parent: Number(tgid), forked: t });
        } else if (event === "sched_process_exec") {
          const run = runs.get(Number(tgid));
          if (run) Object.assign(run, { program: /filename=(\S+)/.exec(trace)?.[1]?.split("/").at(-1), execAt: t });
        } else if (event === "sched_process_exit" && /group_dead=true/.test(trace)) {
          const run = runs.get(Number(/pid=(\d+)/.exec(trace)?.[1]));
          if (run && run.exited === undefined) run.exited = t;
        }
      }
      return [...runs.entries()].filter(([, r]) => r.exited !== undefined && r.program)
        .map(([pid, r]) => ({ pid, ...r, seconds: r.exited - r.forked }));
    },
  };
}
// The engine runs a process started (it, or a thread of it), in start order.
const enginesOf = (trace, parent, program = "ffmpeg") =>
  (trace ?? []).filter((r) => r.parent === parent && r.program === program).sort((a, b) => a.forked - b.forked);

// Counts, in the page, what a conversion shows: engine lines, band widths and
// percentages shown (the window title follows the percentage).
const WATCH_CONVERSION = `
  const state = (window.__benchWatch = { lines: 0, widths: [], percents: [] });
  window.__VANTOREL_IPC__.onEvent((name) => {
    if (name === "ffmpeg-line") state.lines += 1;
  });
  const look = () => {
    const band = document.querySelector("[data-progress]");
    if (!band) return;
    if (band.dataset.progress !== state.widths.at(-1)) state.widths.push(band.dataset.progress);
    const pct = /(\\d+)%/.exec(band.textContent)?.[1];
    if (pct !== undefined && pct !== state.percents.at(-1)) state.percents.push(pct);
  };
  new MutationObserver(look).observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true });
`;

// The arguments of the first ffmpeg the program runs from now (read from /proc while it runs).
function engineArgsWhileRunning(pid) {
  return new Promise((resolve) => {
    const started = Date.now();
    const timer = setInterval(() => {
      for (const child of descendantPids(pid)) {
        if (commOf(child) !== "ffmpeg") continue;
        try {
          const args = readFileSync(`/proc/${child}/cmdline`, "utf8").split("\0").slice(1, -1);
          clearInterval(timer);
          return resolve(args);
        } catch {
          // ended meanwhile
        }
      }
      if (Date.now() - started > 30_000) {
        clearInterval(timer);
        resolve(null);
      }
    }, 100);
  });
}

// The program's CPU in a window of the run where only progress reports come
// (the run's own start and end left out), and, with BENCH_CPU_PROFILE set, a
// perf profile of the main and web processes over that window.
const STEADY_FROM_S = 3;
const STEADY_S = 8;
async function steadyWindow(pid, work, round) {
  await new Promise((resolve) => setTimeout(resolve, STEADY_FROM_S * 1000));
  const web = descendantPids(pid).filter((child) => roleOf(pid, child) === "web");
  let profiler = null;
  if (process.env.BENCH_CPU_PROFILE) {
    const file = join(process.env.E2E_ARTIFACTS || work, `cpu-profile-${round + 1}.data`);
    profiler = spawn("perf", ["record", "-q", "-g", "-o", file, "-p", [pid, ...web].join(","), "--", "sleep", String(STEADY_S)], { stdio: "ignore" });
    log(`cpu round ${round + 1}: profile in ${file}`);
  }
  const before = programCpuByRole(pid);
  const engineBefore = descendantPids(pid).some((child) => commOf(child) === "ffmpeg");
  await new Promise((resolve) => setTimeout(resolve, STEADY_S * 1000));
  const after = programCpuByRole(pid);
  const engineAfter = descendantPids(pid).some((child) => commOf(child) === "ffmpeg");
  if (profiler) await new Promise((resolve) => profiler.on("exit", resolve));
  // Only a window the conversion filled from end to end counts.
  if (!engineBefore || !engineAfter) return null;
  const d = (role) => (after[role] ?? 0) - (before[role] ?? 0);
  return { main: d("main"), web: d("web"), percent: ((d("main") + d("web") + d("network")) / STEADY_S) * 100 };
}

async function benchCpu(app, pid, work) {
  const seconds = Number(process.env.BENCH_CPU_SECONDS || 60);
  const clip = join(work, "cpu-source.mp4");
  makeClip(clip, seconds, "1920x1080");
  const ratio = [];
  const percent = [];
  const lifetime = [];
  const steadyPercent = [];
  for (let i = 0; i < Math.min(ROUNDS, 3); i++) {
    await reloadPage(app);
    await dropUntilListed(app, [clip]);
    await waitFor(async () => (await app.executeSync(PROBED_ROWS)) === 1, { timeoutMs: 30_000, what: "the probed row" });
    await app.executeSync(WATCH_CONVERSION);
    const trace = startProcessTrace(work);
    await trace.ready();
    const before = programCpuByRole(pid);
    const start = process.hrtime.bigint();
    if (!(await app.executeSync(CLICK_CONVERT))) throw new Error("no Convert button");
    const args = engineArgsWhileRunning(pid);
    const steady = steadyWindow(pid, work, i);
    await waitDoneRows(app, 1);
    const wall = Number(process.hrtime.bigint() - start) / 1e9;
    const after = programCpuByRole(pid);
    const watched = await app.executeSync("return window.__benchWatch");
    const d = (role) => (after[role] ?? 0) - (before[role] ?? 0);
    const own = d("main") + d("web") + d("network");
    const child = d("children");
    ratio.push((own + child) / child);
    percent.push((own / wall) * 100);
    // The same engine command run directly, for the lifetime beside it.
    const outputs = readdirSync(work).filter((name) => name.startsWith("cpu-source") && name !== "cpu-source.mp4");
    const inside = enginesOf(await trace.stop(), pid);
    const conversion = inside.at(-1);
    let lifetimeText = "no process trace (perf)";
    if (conversion && (await args)) {
      const engineArgs = await args;
      for (const name of outputs) rmSync(join(work, name));
      const directTrace = startProcessTrace(work);
      await directTrace.ready();
      wallOf("ffmpeg", engineArgs);
      const direct = enginesOf(await directTrace.stop(), process.pid).at(-1);
      if (direct) {
        lifetime.push(conversion.seconds / direct.seconds);
        lifetimeText = `engine lifetime fork to exit ${fmt(conversion.seconds)} s in the program, ${fmt(direct.seconds)} s run directly`;
      }
    }
    const window = await steady;
    if (window) steadyPercent.push(window.percent);
    log(`cpu round ${i + 1}: ${fmt(wall, 2)} s from Convert to the done row; program CPU main ${fmt(d("main"), 2)} s, ` +
      `web ${fmt(d("web"), 2)} s, network ${fmt(d("network"), 2)} s (${fmt((own / wall) * 100, 2)} % of one core); engine ${fmt(child, 2)} s CPU; ` +
      `${watched.lines} engine lines (${fmt(watched.lines / wall, 1)} a second), the band at ${watched.widths.length} widths, ` +
      `${watched.percents.length} percentages shown; ${lifetimeText}` +
      (window ? `; steady ${STEADY_FROM_S}-${STEADY_FROM_S + STEADY_S} s after Convert: main ${fmt(window.main, 2)} s, web ${fmt(window.web, 2)} s (${fmt(window.percent, 2)} %)` : ""));
    for (const name of readdirSync(work)) if (name.startsWith("cpu-source") && name !== "cpu-source.mp4") rmSync(join(work, name));
  }
  record(`cpu: program (main + web + network) % of one core, ${seconds} s 1080p conversion through the page`, percent, "<= 5 %", " %");
  if (steadyPercent.length) record(`cpu: program % of one core while the progress streams (${STEADY_FROM_S}-${STEADY_FROM_S + STEADY_S} s after Convert), ${seconds} s 1080p`, steadyPercent, "", " %");
  record(`cpu: (program + engine CPU) / engine CPU, ${seconds} s 1080p conversion through the page`, ratio, "<= 1.05");
  if (lifetime.length) record(`engine lifetime (fork to exit): in the program / run directly, ${seconds} s 1080p conversion`, lifetime, "<= 1.02");
}

// The installed engine: the real programs behind a wrapper that notes each command line.
function installRecordingEngine(testEnv, logFile) {
  const dir = join(testEnv.dirs.data, APP_ID, "ffmpeg");
  mkdirSync(dir, { recursive: true });
  for (const name of ["ffmpeg", "ffprobe"]) {
    const real = execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    // one printf, so one write: a probe and a conversion starting together do not interleave their records
    writeFileSync(join(dir, name), `#!/bin/sh\nprintf '%s\\0' ${name} "$@" '\u0001' >> '${logFile}'\nexec '${real}' "$@"\n`);
    chmodSync(join(dir, name), 0o755);
  }
  return dir;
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

// Marks, in the page, the moment (Date.now()) each row shows running and done.
const MARK_ROWS = `
  const marks = (window.__benchRows = { running: {}, done: {} });
  const look = () => {
    const now = Date.now();
    // a row is its option and, once done, the folder button beside it
    document.querySelectorAll("div[data-row]").forEach((row, i) => {
      if (row.hasAttribute("data-progress") && marks.running[i] === undefined) marks.running[i] = now;
      if (row.querySelector("button[title='Show in folder']") && marks.done[i] === undefined) marks.done[i] = now;
    });
  };
  new MutationObserver(look).observe(document.body, { subtree: true, attributes: true, childList: true, attributeFilter: ["data-progress"] });
`;

// Seconds on the kernel's monotonic clock (perf's timestamps) of a Date.now() value.
const monotonicOf = (() => {
  const offset = Date.now() / 1000 - Number(process.hrtime.bigint()) / 1e9;
  return (ms) => ms / 1000 - offset;
})();

// Where one file's time goes, from the kernel's process starts and ends and the page's marks.
// Each file's conversion is the engine started nearest to the moment its row showed running
// (the first file's row shows before its engine starts, the others' once it has: the list is
// drawn after the next engine is asked for). The trace may lose events on a loaded machine,
// so runs are matched by time, not counted off.
function queueTimeline(trace, pid, marks, files) {
  const engines = enginesOf(trace, pid, "ffmpeg");
  const probes = enginesOf(trace, pid, "ffprobe");
  const parts = { naming: [], spawn: [], run: [], shown: [], next: [], gap: [], file: [], besideProbe: [], alone: [],
    probe: probes.map((probe) => probe.exited - probe.execAt) };
  const conversionAfter = (k) => {
    if (marks.running[k] === undefined) return null;
    const turn = monotonicOf(marks.running[k]);
    let nearest = null;
    for (const run of engines) if (!nearest || Math.abs(run.forked - turn) < Math.abs(nearest.forked - turn)) nearest = run;
    return nearest;
  };
  for (let k = 0; k + 1 < files; k++) {
    const run = conversionAfter(k);
    const next = conversionAfter(k + 1);
    if (!run || !next || next === run) continue;
    const turn = monotonicOf(marks.running[k]);
    parts.naming.push(run.forked - turn);
    parts.spawn.push(run.execAt - run.forked);
    parts.run.push(run.exited - run.execAt);
    // an intake probe of a later file running at the same time
    const beside = probes.some((probe) => probe.forked < run.exited && probe.exited > run.execAt);
    (beside ? parts.besideProbe : parts.alone).push(run.exited - run.execAt);
    if (marks.done[k] !== undefined) {
      const shown = monotonicOf(marks.done[k]);
      parts.shown.push(shown - run.exited);
      parts.next.push(next.forked - shown);
    }
    parts.gap.push(next.forked - run.exited);
    parts.file.push(next.forked - run.forked);
  }
  return parts;
}
function loopTimeline(trace, files) {
  const runs = enginesOf(trace, process.pid, "ffmpeg").slice(-files);
  const parts = { spawn: [], run: [], gap: [], file: [] };
  for (let k = 0; k + 1 < runs.length; k++) {
    parts.spawn.push(runs[k].execAt - runs[k].forked);
    parts.run.push(runs[k].exited - runs[k].execAt);
    parts.gap.push(runs[k + 1].forked - runs[k].exited);
    parts.file.push(runs[k + 1].forked - runs[k].forked);
  }
  return parts;
}
const ms = (xs) => (xs.length ? `${fmt(median(xs) * 1000, 1)} ms` : "-");

// A queue of `files` through the page beside the same engine commands in a
// loop, both through the installed engine (the recording wrapper), so both pay
// its start alike.
async function benchQueueOf(app, pid, work, logFile, engineDir, { label, files, make, rounds = Math.min(ROUNDS, 3) }) {
  const dir = join(work, label.replace(/\W+/g, "-"));
  mkdirSync(dir, { recursive: true });
  const sources = make(dir);
  const isSource = new Set(sources.map((file) => file.slice(dir.length + 1)));
  const clearOutputs = () => {
    for (const name of readdirSync(dir)) if (!isSource.has(name)) rmSync(join(dir, name));
  };
  const ratio = [];
  const probes = [];
  const lifetime = [];
  for (let i = 0; i < rounds; i++) {
    clearOutputs();
    await reloadPage(app);
    rmSync(logFile, { force: true });
    const trace = startProcessTrace(work);
    await trace.ready();
    // With BENCH_QUEUE_PROFILE set, a perf profile of the main and web processes over the first round.
    let profiler = null;
    if (process.env.BENCH_QUEUE_PROFILE && i === 0) {
      const web = descendantPids(pid).filter((child) => roleOf(pid, child) === "web");
      const file = join(process.env.E2E_ARTIFACTS || work, `queue-profile-${label.replace(/\W+/g, "-")}.data`);
      profiler = spawn("perf", ["record", "-q", "-g", "-o", file, "-p", [pid, ...web].join(",")], { stdio: "ignore" });
      log(`${label}: profile in ${file}`);
    }
    const cpuBefore = programCpuByRole(pid);
    const start = process.hrtime.bigint();
    await app.invoke("plugin:test|drop", { paths: sources });
    await app.executeSync(MARK_ROWS);
    await waitFor(() => app.executeSync(CLICK_CONVERT), { timeoutMs: 30_000, intervalMs: 20, what: "the Convert button" });
    await waitDoneRows(app, files);
    if (profiler) {
      profiler.kill("SIGINT");
      await new Promise((resolve) => profiler.on("exit", resolve));
    }
    const program = Number(process.hrtime.bigint() - start) / 1e9;
    const cpuAfter = programCpuByRole(pid);
    const cpuOfRole = (role) => (cpuAfter[role] ?? 0) - (cpuBefore[role] ?? 0);
    const marks = await app.executeSync("return window.__benchRows");
    const commands = recordedCommands(logFile);
    // the queue's conversions only, not the page's other runs (the encoder detection after a reload)
    const conversions = commands.filter((c) => c[0] === "ffmpeg" && c.some((arg) => arg.includes(dir)));
    const probed = commands.filter((c) => c[0] === "ffprobe").map((c) => c.at(-1));
    probes.push(probed.length);
    const ofSources = probed.filter((path) => sources.includes(path)).length;
    const perSource = Math.max(0, ...sources.map((file) => probed.filter((path) => path === file).length));

    clearOutputs();
    const loopStart = process.hrtime.bigint();
    for (const [name, ...args] of conversions) {
      const done = spawnSync(join(engineDir, name), args, { stdio: ["ignore", "ignore", "ignore"] });
      if (done.status !== 0) throw new Error(`${name} ${args.join(" ")} failed`);
    }
    const loop = Number(process.hrtime.bigint() - loopStart) / 1e9;
    ratio.push(program / loop);
    const traced = await trace.stop();
    log(`${label} round ${i + 1}: program ${fmt(program, 2)} s for ${conversions.length} conversions and ${probes.at(-1)} probes ` +
      `(${ofSources} of the sources, at most ${perSource} of one source, ${probes.at(-1) - ofSources} of outputs); ` +
      `the same ffmpeg commands in a loop ${fmt(loop, 2)} s; program CPU per file: main ${ms([cpuOfRole("main") / files])}, ` +
      `web ${ms([cpuOfRole("web") / files])}`);
    if (traced) {
      const inside = queueTimeline(traced, pid, marks, files);
      const outside = loopTimeline(traced, files);
      if (inside.run.length && outside.run.length) lifetime.push(median(inside.run) / median(outside.run));
      log(`${label} round ${i + 1}, one file's time (medians over the files): program: naming and start asked ${ms(inside.naming)} ` +
        `(from the row showing running to the fork; below 0 when the row is drawn after the engine started), spawn ${ms(inside.spawn)} (fork to ffmpeg's exec, the wrapper's sh included), ` +
        `run ${ms(inside.run)} (exec to exit), done shown ${ms(inside.shown)} after the exit (reap, answer, the output's check, ` +
        `the page), the next file's fork ${ms(inside.next)} after that, exit to the next file's fork ${ms(inside.gap)}, ` +
        `fork to fork ${ms(inside.file)}; runs beside an intake probe ${ms(inside.besideProbe)} (${inside.besideProbe.length} files), ` +
        `runs alone ${ms(inside.alone)} (${inside.alone.length} files); an intake probe runs ${ms(inside.probe)} (exec to exit, ` +
        `${inside.probe.length} probes); ` +
        `loop: spawn ${ms(outside.spawn)}, run ${ms(outside.run)}, exit to the next fork ${ms(outside.gap)}, fork to fork ${ms(outside.file)}`);
    }
  }
  record(`queue: ${label}, program wall time / the same ffmpeg commands in a loop`, ratio, "<= 1.3");
  record(`queue: ${label}, ffprobe runs (one at intake for each source; outputs are not probed)`, probes, String(files), "");
  if (lifetime.length) record(`engine lifetime (exec to exit): in the queue / in the loop, ${label}, median file`, lifetime, "<= 1.02");
}

// One file converted alone through the page (its probe done before Convert,
// nothing else running) beside the same command run directly, both through
// the recording wrapper, round after round: the engine's own lifetime from its
// exec to its exit.
async function benchLifetimes(app, pid, work, logFile, engineDir) {
  for (const { label, seconds, size } of [
    { label: "1 s clip", seconds: 1, size: "320x240" },
    { label: "20 s 1080p clip", seconds: 20, size: "1920x1080" },
  ]) {
    const dir = join(work, `lifetime-${seconds}`);
    mkdirSync(dir, { recursive: true });
    const clip = join(dir, "clip.mp4");
    makeClip(clip, seconds, size);
    const clearOutputs = () => {
      for (const name of readdirSync(dir)) if (name !== "clip.mp4") rmSync(join(dir, name));
    };
    const ratios = [];
    const runs = [];
    for (let i = 0; i < Math.max(ROUNDS, 5); i++) {
      clearOutputs();
      await reloadPage(app);
      rmSync(logFile, { force: true });
      await dropUntilListed(app, [clip]);
      await waitFor(async () => (await app.executeSync(PROBED_ROWS)) === 1, { timeoutMs: 30_000, what: "the probed row" }).catch(async (error) => {
        throw new Error(`${error.message}: ${await app.executeSync("return document.body.innerText")}`);
      });
      const trace = startProcessTrace(work);
      await trace.ready();
      if (!(await app.executeSync(CLICK_CONVERT))) throw new Error("no Convert button");
      await waitDoneRows(app, 1);
      const command = recordedCommands(logFile).find((c) => c[0] === "ffmpeg" && c.some((arg) => arg.includes(dir)));
      if (!command) throw new Error("no conversion recorded");
      clearOutputs();
      const [name, ...args] = command;
      if (spawnSync(join(engineDir, name), args, { stdio: ["ignore", "ignore", "ignore"] }).status !== 0) throw new Error(`${name} failed`);
      const traced = await trace.stop();
      const inside = enginesOf(traced, pid).at(-1);
      const direct = enginesOf(traced, process.pid).at(-1);
      if (!inside || !direct) continue;
      const lifetime = (run) => run.exited - run.execAt;
      ratios.push(lifetime(inside) / lifetime(direct));
      runs.push(`${fmt(lifetime(inside) * 1000, 1)}/${fmt(lifetime(direct) * 1000, 1)}`);
    }
    log(`lifetime of a ${label} (ms, in the program/direct, exec to exit, each round): ${runs.join(", ")}`);
    if (ratios.length) record(`engine lifetime (exec to exit): converted alone through the page / run directly, ${label}`, ratios, "<= 1.02");
  }
}

async function benchQueue(app, pid, work, logFile, engineDir) {
  // BENCH_CLIPS=0 leaves the clips' queue out.
  if (process.env.BENCH_CLIPS !== "0") await benchQueueOf(app, pid, work, logFile, engineDir, {
    label: "50 one-second clips",
    files: 50,
    make(dir) {
      const clips = [];
      for (let i = 0; i < 50; i++) {
        const file = join(dir, `clip${String(i).padStart(2, "0")}.mp4`);
        if (i === 0) makeClip(file, 1, "320x240");
        else copyFileSync(clips[0], file);
        clips.push(file);
      }
      return clips;
    },
  });
  const pictures = Number(process.env.BENCH_PICTURES || 400);
  await benchQueueOf(app, pid, work, logFile, engineDir, {
    label: `${pictures} small pictures`,
    files: pictures,
    rounds: Number(process.env.BENCH_PICTURE_ROUNDS || Math.min(ROUNDS, 3)),
    make(dir) {
      const first = join(dir, "pic000.png");
      execFileSync("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v", "1", first]);
      const files = [first];
      for (let i = 1; i < pictures; i++) {
        const file = join(dir, `pic${String(i).padStart(3, "0")}.png`);
        copyFileSync(first, file);
        files.push(file);
      }
      return files;
    },
  });
}

// ---- start-up, idle memory and idle CPU: the program beside a bare WebKitGTK window

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// PSS is read this long after the painted window. CPU is then summed over two
// windows of IDLE_CPU_MS each: the first still holds the start-up's one-off
// work (the update check 5 s after the window shows, the usage events, WebKit's
// collection and scavenging of the start-up's garbage); the second is the idle
// program, which the goal is about.
const IDLE_AFTER_MS = 6_000;
const IDLE_CPU_MS = 10_000;
// The header counts as painted once it has shown the same pixels this long.
const SETTLE_MS = 2_000;
const SETTLING_WINDOW = `${IDLE_AFTER_MS / 1000}-${(IDLE_AFTER_MS + IDLE_CPU_MS) / 1000} s after the paint`;
const IDLE_WINDOW = `${(IDLE_AFTER_MS + IDLE_CPU_MS) / 1000}-${(IDLE_AFTER_MS + 2 * IDLE_CPU_MS) / 1000} s after the paint`;

function pssMb(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  return Number(/^Pss:\s+(\d+) kB/m.exec(text)[1]) / 1024;
}
// The pages that no other process maps (Private_Clean + Private_Dirty): unlike
// PSS, other programs that map the same libraries do not move it.
function privateMb(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)[1]);
  return (field("Private_Clean") + field("Private_Dirty")) / 1024;
}
// The process and all its descendants (WebKit's web and network processes).
const treeOf = (pid) => [pid, ...descendantPids(pid)];
function treeSum(pid, read) {
  let sum = 0;
  for (const member of treeOf(pid)) {
    try {
      sum += read(member);
    } catch {
      // ended meanwhile
    }
  }
  return sum;
}
const treeCpu = (pid) => treeSum(pid, (member) => cpuOf(member).own);
// CPU seconds per thread of the tree, keyed "process/thread name/tid", to name where idle time goes.
function threadCpu(pid) {
  const found = new Map();
  for (const member of treeOf(pid)) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${member}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const name = readFileSync(`/proc/${member}/task/${tid}/comm`, "utf8").trim();
        found.set(`${commOf(member)}/${name}/${tid}`, cpuOf(`${member}/task/${tid}`).own);
      } catch {
        // ended meanwhile
      }
    }
  }
  return found;
}
function busiestThreads(before, after, count = 3) {
  return [...after].map(([key, value]) => [key, value - (before.get(key) ?? 0)]).filter(([, d]) => d > 0)
    .sort((a, b) => b[1] - a[1]).slice(0, count).map(([key, d]) => `${key} ${fmt(d * 1000, 0)} ms`).join(", ");
}

// Starts `command` under the paint watcher; resolves once its header is painted for good.
function startWatched(command, env) {
  const watcher = spawn(process.env.BENCH_PAINT_WATCH, ["-s", String(SETTLE_MS), "-t", "120000", "--", command],
    { env, stdio: ["ignore", "pipe", "inherit"] });
  const ended = new Promise((resolve) => watcher.on("exit", resolve));
  return new Promise((resolve, reject) => {
    const seen = {};
    let buffer = "";
    watcher.stdout.setEncoding("utf8");
    watcher.stdout.on("data", (chunk) => {
      buffer += chunk;
      let end;
      while ((end = buffer.indexOf("\n")) >= 0) {
        const [word, ...rest] = buffer.slice(0, end).split(" ");
        buffer = buffer.slice(end + 1);
        if (word === "pid") seen.pid = processIdentity(Number(rest[0]));
        else if (word === "mapped") seen.mapped = Number(rest[0]);
        else if (word === "painted") resolve({ ...seen, painted: Number(rest[0]), paintedAt: Date.now() - SETTLE_MS, ended });
        else if (word === "timeout") reject(new Error(`${command}: ${rest.join(" ")}`));
      }
    });
    ended.then((code) => reject(new Error(`${command} ended (${code}) before its window was painted`)));
  });
}

async function oneStart(command, env) {
  const run = await startWatched(command, env);
  try {
    await sleep(Math.max(0, run.paintedAt + IDLE_AFTER_MS - Date.now()));
    const pss = treeSum(run.pid.pid, pssMb);
    const own = treeSum(run.pid.pid, privateMb);
    const processes = treeOf(run.pid.pid).map(commOf).join(" ");
    const cpuWindow = async () => {
      const before = treeCpu(run.pid.pid);
      const threadsBefore = threadCpu(run.pid.pid);
      const t = process.hrtime.bigint();
      await sleep(IDLE_CPU_MS);
      const seconds = Number(process.hrtime.bigint() - t) / 1e9;
      return { percent: ((treeCpu(run.pid.pid) - before) / seconds) * 100, busiest: busiestThreads(threadsBefore, threadCpu(run.pid.pid)) };
    };
    const settling = await cpuWindow();
    const idle = await cpuWindow();
    return { painted: run.painted, mapped: run.mapped, pss, own, settling, idle, processes };
  } finally {
    await killTree(run.pid);
    await run.ended;
  }
}

async function benchStartup() {
  const bare = process.env.BENCH_BARE_WINDOW;
  if (!bare || !process.env.BENCH_PAINT_WATCH) throw new Error("BENCH_BARE_WINDOW and BENCH_PAINT_WATCH are not set (run bench/speed.sh)");
  // One private home for both, warmed by a first pair that is not counted (font and web caches).
  const testEnv = makeTestEnv();
  const sides = { program: programBinaryPath(), bare };
  const results = { program: [], bare: [] };
  try {
    for (let i = 0; i <= ROUNDS; i++) {
      const order = i % 2 ? ["bare", "program"] : ["program", "bare"];
      const pair = {};
      for (const side of order) pair[side] = await oneStart(sides[side], testEnv.env);
      if (i === 0) {
        log(`startup warm-up pair: program ${fmt(pair.program.painted)} s, bare ${fmt(pair.bare.painted)} s (not counted)`);
        continue;
      }
      for (const side of order) results[side].push(pair[side]);
      for (const side of ["program", "bare"]) {
        const r = pair[side];
        log(`startup round ${i} ${side}: mapped ${fmt(r.mapped)} s, header painted ${fmt(r.painted)} s, PSS ${fmt(r.pss, 1)} MB, private ${fmt(r.own, 1)} MB (${r.processes}); ` +
          `CPU ${fmt(r.settling.percent, 2)} % ${SETTLING_WINDOW} (busiest threads: ${r.settling.busiest || "none"}), ` +
          `${fmt(r.idle.percent, 2)} % ${IDLE_WINDOW} (${r.idle.busiest || "none"})`);
      }
    }
  } finally {
    testEnv.cleanup();
  }
  const pairs = results.program.map((p, i) => [p, results.bare[i]]);
  record("startup: exec to painted main window, program, seconds", results.program.map((r) => r.painted), "", " s");
  record("startup: exec to painted window, bare WebKitGTK window, seconds", results.bare.map((r) => r.painted), "", " s");
  record("startup: exec to painted main window, program / bare window", pairs.map(([p, b]) => p.painted / b.painted), "<= 1.15");
  record("memory idle: total PSS of all processes, program, MB", results.program.map((r) => r.pss), "", " MB");
  record("memory idle: total PSS of all processes, bare window, MB", results.bare.map((r) => r.pss), "", " MB");
  record("memory idle: program PSS - bare PSS, MB", pairs.map(([p, b]) => p.pss - b.pss), "<= 30 MB", " MB");
  record("memory idle: private memory (mapped by no other process), program - bare, MB", pairs.map(([p, b]) => p.own - b.own), "", " MB");
  record(`cpu settling: program + helpers, % of one core, ${SETTLING_WINDOW}`, results.program.map((r) => r.settling.percent), "", " %");
  record(`cpu idle: bare window + helpers, % of one core, ${IDLE_WINDOW}`, results.bare.map((r) => r.idle.percent), "", " %");
  record(`cpu idle: program + helpers, main window open, % of one core, ${IDLE_WINDOW}`, results.program.map((r) => r.idle.percent), "0.0-0.5 %", " %");
}

async function main() {
  if (ONLY.has("startup")) await benchStartup();
  if (![...ONLY].some((name) => name !== "startup")) return printResults();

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
    if (ONLY.has("lifetime") || ONLY.has("queue")) {
      const engineDir = installRecordingEngine(testEnv, logFile);
      if (ONLY.has("lifetime")) await benchLifetimes(app, pid, work, logFile, engineDir);
      if (ONLY.has("queue")) await benchQueue(app, pid, work, logFile, engineDir);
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
  for (const r of rows) console.log(`| ${r.name} | ${fmt(r.median)}${r.unit} | ${fmt(r.min)} | ${fmt(r.max)} | ${r.n} | ${r.goal || "-"} |`);
  console.log("");
  for (const line of ratios) console.log(line);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
