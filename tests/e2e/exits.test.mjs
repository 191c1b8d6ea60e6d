// Closing the window, SIGTERM, or the loss of the page's web process during a
// conversion leave no engine running and no half-written output; after the
// page's loss the window works again.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { withScreenshotOnFailure } from "./lib/app.mjs";
import { artifactsDir } from "./lib/env.mjs";
import { descendantsNamed, isRunning, processIdentity } from "./lib/processes.mjs";
import { makeClip, run, runsEnvironment } from "./lib/runs.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const TEST_TIMEOUT = 55_000;

let env;
const media = {};

before(async () => {
  env = runsEnvironment("exits e2e");
  // cheap to make, slow to convert with H.264: every test lands mid-conversion
  media.long = join(env.work, "Lang.mov");
  media.tone = join(env.work, "Ton.wav");
  await Promise.all([
    makeClip(media.long, 40, "1280x720", ["-q:v", "31"]),
    run("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", media.tone]),
  ]);
});

after(() => env?.cleanup());

// A folder of its own with a copy of the long clip.
function folderFor(name) {
  const folder = join(env.work, name);
  mkdirSync(folder);
  copyFileSync(media.long, join(folder, "Lang.mov"));
  return folder;
}
const alive = (engine) => isRunning(engine.pid) && processIdentity(engine.pid)?.started === engine.started;

const endings = [
  ["closing the window", (app) => app.close({ timeoutMs: 20_000 })],
  ["SIGTERM", async (app) => {
    process.kill(app.programs[0].pid, "SIGTERM");
    await waitFor(() => !isRunning(app.programs[0].pid), { timeoutMs: 20_000, what: "the program to exit" });
  }],
];
for (const [how, end] of endings) {
  test(`${how} mid-conversion ends ffmpeg and removes the partial output`, { timeout: TEST_TIMEOUT }, async () => {
    const label = `exits-${how.replace(/\W+/g, "-")}`;
    const app = await env.launch(label);
    const folder = folderFor(label);
    const engine = await withScreenshotOnFailure(app, "end", () => env.convertMidway(app, join(folder, "Lang.mov")));
    assert.ok(existsSync(join(folder, "Lang.mp4")), "ffmpeg writes its output as it goes");
    await end(app);
    assert.equal(alive(engine), false, "ffmpeg outlived the program");
    assert.deepEqual(readdirSync(folder), ["Lang.mov"], "no partial output is left");
  });
}

test("the loss of the page's web process ends ffmpeg, removes the partial output and loads the page again", { timeout: TEST_TIMEOUT }, async () => {
  const app = await env.launch("exits-web-process");
  const folder = folderFor("web-process");
  await withScreenshotOnFailure(app, "web-process", async () => {
    const engine = await env.convertMidway(app, join(folder, "Lang.mov"));
    const program = app.programs[0].pid;
    const [web] = descendantsNamed(program, "WebKitWebProces");
    assert.ok(web, "the page runs in a web process of the program's");
    process.kill(web, "SIGKILL");
    await waitFor(() => !alive(engine), { timeoutMs: 20_000, what: "ffmpeg to end with the page" });
    await waitFor(() => !existsSync(join(folder, "Lang.mp4")), { timeoutMs: 10_000, what: "the partial output to go" });
    // each run reaps its own killed process, on its own thread
    await waitFor(() => descendantsNamed(program, "ffmpeg").length === 0, {
      timeoutMs: 10_000, what: "no ffmpeg left, not even a zombie",
    });
    // A fresh page is loaded: WebKit starts a web process only for a page to show.
    await waitFor(() => descendantsNamed(program, "WebKitWebProces").some((pid) => pid !== web), {
      timeoutMs: 20_000, what: "a new web process for the page loaded again",
    });
    const log = readFileSync(join(artifactsDir(), "exits-web-process.log"), "utf8");
    assert.match(log, /web process .*engine runs were ended and the page is loaded again/);
  });
});
