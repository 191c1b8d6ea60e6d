// What reaches the list, and what the list outlives: a pipe dropped among
// clips is skipped with the reason while the clips are probed and converted;
// a list whose page loses its web process mid-queue comes back, with a word.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { withScreenshotOnFailure } from "./lib/app.mjs";
import { descendantsNamed } from "./lib/processes.mjs";
import { CONVERT, isDone, makeClip, run, runsEnvironment } from "./lib/runs.mjs";
import { click } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";
import { grabWindowPng, windowsOfPid } from "./lib/x11.mjs";

// The texts of the live regions that say something (the notice bar among them).
const xEnv = () => ({ ...process.env, ...env.testEnv.env, PATH: process.env.PATH });

// The window's strip under the toolbar and the strip of the first rows, each
// as a PNG with the spread of its pixels (0: all one colour).
async function strips(windowId, stem) {
  const whole = await grabWindowPng(windowId, `${stem}.png`, xEnv());
  const cut = async (geometry, name) => {
    const file = `${stem}-${name}.png`;
    await run("convert", [whole, "-crop", geometry, "+repage", file]);
    const { stdout } = await run("convert", [file, "-format", "%[fx:standard_deviation]", "info:"]);
    return { file, stddev: Number(stdout) };
  };
  return { top: await cut("700x20+0+50", "top"), rows: await cut("700x60+0+110", "rows") };
}

async function differ(a, b) {
  const { stderr } = await run("compare", ["-metric", "AE", a, b, "null:"]);
  return Number.parseFloat(stderr) > 200;
}

const NOTICES = "return [...document.querySelectorAll('[role=\"status\"]')].map((e) => e.textContent).filter(Boolean);";
// The kernel's name of the web process (15 characters of WebKitWebProcess).
const WEB_PROCESS = "WebKitWebProces";

let env;
let clips;

before(async () => {
  env = runsEnvironment("intake e2e");
  clips = join(env.work, "clips");
  mkdirSync(clips);
  await makeClip(join(clips, "Erste.mov"), 1, "160x120");
  await makeClip(join(clips, "Zweite.mov"), 1, "160x120");
  await makeClip(join(clips, "Lang.mov"), 40, "640x360");
});

after(() => env?.cleanup());

function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8");
  } catch {
    return "";
  }
}

test("a pipe dropped among clips is skipped with the reason; the clips are probed and converted", { timeout: 90_000 }, async () => {
  const app = await env.launch("intake-pipe");
  const program = app.programs[0].pid;
  const folder = join(env.work, "pipe");
  mkdirSync(folder);
  // Nobody ever writes to this pipe: a probe of it would wait in open() for ever.
  const pipe = join(folder, "Warten.mp4");
  execFileSync("mkfifo", [pipe]);
  await withScreenshotOnFailure(app, "intake-pipe", async () => {
    await env.drop(app, [pipe, join(clips, "Erste.mov"), join(clips, "Zweite.mov")]);
    const rows = await env.waitRows(app, (r) => r.length === 2 && r.every((row) => row.duration === "0:01"),
      "both clips listed and probed", 20_000);
    assert.deepEqual(rows.map((r) => r.name), ["Erste.mov", "Zweite.mov"]);
    assert.ok((await app.executeSync(NOTICES)).includes("1 item was skipped: it is a folder, a pipe or a device, not a file."));
    assert.deepEqual(descendantsNamed(program, "ffprobe").filter((pid) => commandLine(pid).includes(pipe)), [],
      "the pipe is never probed");

    await click(app.session, CONVERT);
    await env.waitRows(app, (r) => r.length === 2 && r.every(isDone), "both conversions", 60_000);
    assert.deepEqual(readdirSync(folder), ["Warten.mp4"], "nothing is written beside the pipe");
  });
});

test("the web process killed mid-queue: the page comes back with its list and a notice, and the cut-off output goes", { timeout: 120_000 }, async () => {
  const app = await env.launch("page-lost");
  const program = app.programs[0].pid;
  const folder = join(env.work, "lost");
  mkdirSync(folder);
  for (const name of ["Erste.mov", "Lang.mov"]) execFileSync("cp", [join(clips, name), join(folder, name)]);
  await withScreenshotOnFailure(app, "page-lost", async () => {
    await env.drop(app, [join(folder, "Erste.mov"), join(folder, "Lang.mov")]);
    await env.waitRows(app, (r) => r.length === 2 && r.every((row) => row.duration !== ""), "both probed");
    await click(app.session, CONVERT);
    await env.waitRows(app, (r) => isDone(r[0]) && /^\d+%$/.test(r[1]?.status ?? ""),
      "the first done and the second converting", 60_000);
    const [webProcess] = descendantsNamed(program, WEB_PROCESS);
    assert.ok(webProcess, "the page's web process runs below the program");

    // The driver's session goes with the web process, so the fresh page is read
    // from the screen: a strip just under the toolbar, where the list's header
    // stands now, the notice bar after a restore, and nothing in an empty window;
    // and the rows' strip below it, empty without a list.
    const [window] = await windowsOfPid(program, { env: xEnv() });
    assert.ok(window, "the program's window");
    const before = await strips(window.id, join(env.work, "before"));
    assert.ok(before.top.stddev > 0 && before.rows.stddev > 0, "the list and its header are drawn before");

    process.kill(webProcess, "SIGKILL");
    await waitFor(() => !descendantsNamed(program, WEB_PROCESS).includes(webProcess), { what: "the web process to end" });
    await waitFor(() => descendantsNamed(program, WEB_PROCESS).length > 0, { timeoutMs: 20_000, what: "a fresh web process" });
    let n = 0;
    await waitFor(async () => {
      const now = await strips(window.id, join(env.work, `after-${n++}`));
      return now.top.stddev > 0 && now.rows.stddev > 0 && (await differ(before.top.file, now.top.file));
    }, { timeoutMs: 30_000, intervalMs: 500, what: "the fresh page with the notice over the list" });
    // the cut-off conversion ended with the page, and its half-written output went with it
    await waitFor(() => descendantsNamed(program, "ffmpeg").filter((pid) => commandLine(pid).includes("Lang.mov")).length === 0,
      { what: "the cut-off conversion to end" });
    await waitFor(() => readdirSync(folder).length === 3, { what: "the partial output to go" });
    const outputs = readdirSync(folder).filter((name) => !["Erste.mov", "Lang.mov"].includes(name));
    assert.equal(outputs.length, 1, `outputs: ${outputs}`);
    assert.ok(existsSync(join(folder, outputs[0])));
  });
});
