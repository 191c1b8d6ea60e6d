// An engine that is a wrapper script leaving a helper of its own that holds
// the engine's pipes open (a forked logger, say): the conversion still ends,
// Stop still stops, and no helper outlives its run or the program.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { withScreenshotOnFailure } from "./lib/app.mjs";
import { CONVERT, isDone, makeClip, runsEnvironment } from "./lib/runs.mjs";
import { click } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const APP_ID = process.env.VANTOREL_IDENTIFIER || "example.vantorel.desktop";
const STOP = "//header/button[normalize-space()='Stop']";
// The helper's own arguments, to find it wherever it was re-parented.
const HELPER_SECONDS = "6007";

// Debian's programs, started by a wrapper that leaves a helper holding the
// pipes of every conversion (the runs with -progress).
const WRAPPER = `#!/bin/sh
case " $* " in
  *" -progress "*) sleep ${HELPER_SECONDS} & ;;
esac
exec /usr/bin/$(basename "$0") "$@"
`;

// Processes that are the helper, not yet ended (zombies count as ended).
function helpers() {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, "utf8") !== `sleep\0${HELPER_SECONDS}\0`) continue;
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const state = stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3);
      if (state !== "Z" && state !== "X") found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

let env;
let engineDir;

before(async () => {
  env = runsEnvironment("engine helpers e2e");
  engineDir = join(env.testEnv.dirs.data, APP_ID, "ffmpeg");
  mkdirSync(engineDir, { recursive: true });
  for (const name of ["ffmpeg", "ffprobe"]) {
    writeFileSync(join(engineDir, name), WRAPPER);
    chmodSync(join(engineDir, name), 0o755);
  }
  writeFileSync(join(engineDir, "version"), "5.1-e2e\n");
});

after(() => {
  for (const pid of helpers()) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  rmSync(engineDir, { recursive: true, force: true });
  env?.cleanup();
});

test("a conversion whose engine leaves a helper holding its pipes finishes, and the helper ends with it", { timeout: 90_000 }, async () => {
  const folder = join(env.work, "helper-done");
  mkdirSync(folder);
  const clip = join(folder, "Kurz.mov");
  await makeClip(clip, 2, "320x240");
  const app = await env.launch("helper-done");
  await withScreenshotOnFailure(app, "helper-done", async () => {
    await env.drop(app, [clip]);
    await env.waitRows(app, (r) => r.length === 1 && r[0].duration === "0:02", "the clip's probe");
    await click(app.session, CONVERT);
    await env.waitRows(app, (r) => isDone(r[0]), "the conversion to be done, not held at 99 %", 30_000);
    assert.ok(existsSync(join(folder, "Kurz.mp4")));
    await waitFor(() => helpers().length === 0, { timeoutMs: 10_000, what: "the helper to end with its run" });
    await app.close({ timeoutMs: 20_000 });
    assert.ok(existsSync(join(folder, "Kurz.mp4")), "the finished output is kept at close");
  });
});

test("Stop ends a conversion whose helper holds its pipes, and closing the window leaves no helper", { timeout: 90_000 }, async () => {
  const folder = join(env.work, "helper-stop");
  mkdirSync(folder);
  const clip = join(folder, "Lang.mov");
  await makeClip(clip, 120, "640x480");
  const app = await env.launch("helper-stop");
  await withScreenshotOnFailure(app, "helper-stop", async () => {
    await env.drop(app, [clip]);
    await env.waitRows(app, (r) => r.length === 1 && r[0].duration === "2:00", "the clip's probe");
    await click(app.session, CONVERT);
    await waitFor(() => helpers().length === 1, { timeoutMs: 20_000, what: "the conversion's helper" });
    await click(app.session, STOP);
    await env.waitRows(app, (r) => r[0]?.status === "Stopped", "the row to say Stopped", 15_000);
    assert.deepEqual(helpers(), [], "the helper was ended with the engine");
    assert.deepEqual(readdirSync(folder), ["Lang.mov"], "the partial output is removed");

    // Convert again, and close the window while it runs.
    await click(app.session, CONVERT);
    await waitFor(() => helpers().length === 1, { timeoutMs: 20_000, what: "the second run's helper" });
    await app.close({ timeoutMs: 20_000 });
    assert.deepEqual(helpers(), [], "no helper outlives the program");
  });
});
