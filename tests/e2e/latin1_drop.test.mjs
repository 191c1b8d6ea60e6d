// A file whose name is not UTF-8 (Latin-1, as on old disks and shares),
// dragged from another window with the mouse as from a file manager: it is
// listed under a readable name, probed, converted, and the output gets the
// same bytes in its name, beside the very file that was dropped.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readdirSync, renameSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { withScreenshotOnFailure } from "./lib/app.mjs";
import { CONVERT, isDone, makeClip, runsEnvironment, run } from "./lib/runs.mjs";
import { click } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";
import { windowGeometry, windowsOfPid } from "./lib/x11.mjs";

const DRAG_SOURCE = new URL("./lib/drag_source.py", import.meta.url).pathname;
// "Café" in Latin-1: the é is the single byte 0xE9, which is no UTF-8.
const STEM = Buffer.concat([Buffer.from("Caf"), Buffer.from([0xe9])]);

let env;
let folder;
let source;

before(async () => {
  env = runsEnvironment("latin-1 drop e2e");
  folder = join(env.work, "Archiv");
  mkdirSync(folder);
  await makeClip(join(folder, "made.mov"), 1, "160x120");
  source = Buffer.concat([Buffer.from(folder + "/"), STEM, Buffer.from(".mov")]);
  renameSync(join(folder, "made.mov"), source);
});

after(() => env?.cleanup());

// Starts the drag source window at (x, y); answers it with a reader of its messages.
async function startDragSource(path, x, y, xEnv) {
  const child = spawn("/usr/bin/python3", [DRAG_SOURCE, path.toString("hex"), String(x), String(y)], {
    env: xEnv, stdio: ["pipe", "pipe", "inherit"],
  });
  const messages = [];
  createInterface({ input: child.stdout }).on("line", (line) => messages.push(JSON.parse(line)));
  env.cleanups.push(() => child.kill("SIGTERM"));
  await waitFor(() => messages.some((m) => m.ready), { timeoutMs: 15_000, what: "the drag source window" });
  return messages;
}

// Presses on the source, moves in small steps onto the target and lets go, as a hand would.
async function dragWithMouse(from, to, xEnv) {
  const xdotool = (...args) => run("xdotool", args, 5_000);
  const step = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  process.env.DISPLAY = xEnv.DISPLAY;
  await xdotool("mousemove", String(from.x), String(from.y));
  await step(200);
  await xdotool("mousedown", "1");
  for (let i = 1; i <= 20; i++) {
    const x = Math.round(from.x + ((to.x - from.x) * i) / 20);
    const y = Math.round(from.y + ((to.y - from.y) * i) / 20);
    await xdotool("mousemove", String(x), String(y));
    await step(50);
  }
  await step(300);
  await xdotool("mouseup", "1");
}

test("a Latin-1 name dragged onto the window is converted as the file it is", { timeout: 120_000 }, async () => {
  const app = await env.launch("latin1-drop");
  const program = app.programs[0].pid;
  const xEnv = { ...process.env, ...env.testEnv.env, PATH: process.env.PATH };
  await withScreenshotOnFailure(app, "latin1-drop", async () => {
    const [window] = await waitFor(async () => {
      const found = await windowsOfPid(program, { env: xEnv });
      return found.length > 0 && found;
    }, { what: "the program's window" });
    const target = await windowGeometry(window.id, xEnv);
    const messages = await startDragSource(source, 1180, 700, xEnv);
    await dragWithMouse({ x: 1220, y: 740 }, { x: target.x + Math.round(target.width / 3), y: target.y + Math.round(target.height / 2) }, xEnv);
    await waitFor(() => messages.some((m) => m.sent), { timeoutMs: 15_000, what: "the drop to ask for the file" });

    // Shown readable (the stray byte as U+FFFD), probed from the real file.
    const rows = await env.waitRows(app, (r) => r.length === 1 && r[0].duration === "0:01", "the dropped file, probed", 20_000);
    assert.equal(rows[0].name, "Caf\uFFFD.mov");

    await click(app.session, CONVERT);
    await env.waitRows(app, (r) => isDone(r[0]), "the conversion", 60_000);
    const names = readdirSync(folder, { encoding: "buffer" });
    const output = names.find((name) => !name.equals(Buffer.concat([STEM, Buffer.from(".mov")])));
    assert.ok(output, `names: ${names.map((n) => n.toString("hex"))}`);
    assert.ok(output.subarray(0, STEM.length).equals(STEM), `the output keeps the name's bytes: ${output.toString("hex")}`);
    assert.equal(output.subarray(-4).toString(), ".mp4");
  });
});
