// Who owns an output name and an engine run: two windows converting the same
// file get names of their own, a Stop in one leaves the other's file, and an
// engine dies with a program that is killed outright, whose half-written
// output the next start removes while the finished ones stay.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { withScreenshotOnFailure } from "./lib/app.mjs";
import { descendantsNamed, isRunning, killTree, processIdentity } from "./lib/processes.mjs";
import { CONVERT, isDone, makeClip, run, runsEnvironment } from "./lib/runs.mjs";
import { click } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";

// The application identifier the default build settings give.
const APP_ID = process.env.VANTOREL_IDENTIFIER || "example.vantorel.desktop";
const STOP = "//header/button[normalize-space()='Stop']";

let media;
const envs = [];

before(async () => {
  media = runsEnvironment("ownership media");
  envs.push(media);
  await Promise.all([
    makeClip(join(media.work, "Clip.mov"), 3, "320x240"),
    // cheap to make, slow to convert with H.264: the kill lands mid-conversion
    makeClip(join(media.work, "Lang.mov"), 40, "1280x720", ["-q:v", "31"]),
  ]);
});

after(async () => {
  for (const env of envs) await env.cleanup();
});

const sorted = (folder) => readdirSync(folder).sort();

// True when the engine reads the whole file without a single error.
async function decodesCleanly(file) {
  const { code, stderr } = await run("ffmpeg", ["-nostdin", "-v", "error", "-i", file, "-f", "null", "-"]);
  return code === 0 && stderr.trim() === "";
}

// Debian's programs, except that a conversion (the only run with -progress)
// waits until its program's release file exists, after leaving a mark that it
// waits: so both windows have their names before either engine writes.
function installGatedEngine(env, gates) {
  const engineDir = join(env.testEnv.dirs.data, APP_ID, "ffmpeg");
  mkdirSync(engineDir, { recursive: true });
  const script = `#!/bin/sh
case " $* " in
  *" -progress "*)
    : > "${gates}/waiting-$PPID"
    while [ ! -e "${gates}/release-$PPID" ]; do sleep 0.05; done
    rm -f "${gates}/waiting-$PPID" ;;
esac
exec /usr/bin/$(basename "$0") "$@"
`;
  for (const name of ["ffmpeg", "ffprobe"]) {
    writeFileSync(join(engineDir, name), script);
    chmodSync(join(engineDir, name), 0o755);
  }
  writeFileSync(join(engineDir, "version"), "5.1-e2e\n");
}

test("two windows converting one file get a name each, and a Stop in one leaves the other's file", { timeout: 150_000 }, async () => {
  const env = runsEnvironment("two windows");
  envs.push(env);
  const gates = join(env.work, "gates");
  mkdirSync(gates);
  installGatedEngine(env, gates);
  const [first, second] = [await env.launch("window-one"), await env.launch("window-two")];
  const pid = (app) => app.programs[0].pid;
  const waiting = (app) => existsSync(join(gates, `waiting-${pid(app)}`));
  const release = (app) => writeFileSync(join(gates, `release-${pid(app)}`), "");

  // Both convert at once: each window's engine waits until both have their names.
  async function convertInBoth(folder) {
    for (const app of [first, second]) {
      await env.drop(app, [join(folder, "Clip.mov")]);
      await env.waitRows(app, (r) => r.some((row) => row.name === "Clip.mov" && row.duration === "0:03"), "the clip's probe");
    }
    for (const app of [first, second]) {
      await click(app.session, CONVERT);
      await waitFor(() => waiting(app), { timeoutMs: 30_000, what: "the conversion's engine to wait for its release" });
    }
  }

  await withScreenshotOnFailure(first, "two-windows", async () => {
    const together = join(env.work, "together");
    mkdirSync(together);
    copyFileSync(join(media.work, "Clip.mov"), join(together, "Clip.mov"));
    await convertInBoth(together);
    release(first);
    release(second);
    for (const app of [first, second]) await env.waitRows(app, (r) => isDone(r.at(-1)), "the conversion to finish", 60_000);
    assert.deepEqual(sorted(together), ["Clip (1).mp4", "Clip.mov", "Clip.mp4"], "each window wrote a file of its own");
    for (const output of ["Clip.mp4", "Clip (1).mp4"]) {
      assert.ok(await decodesCleanly(join(together, output)), `${output} decodes without errors`);
    }
    for (const app of [first, second]) rmSync(join(gates, `release-${pid(app)}`));

    // The first window finishes; the second, whose name came later, is stopped.
    const stopped = join(env.work, "stopped");
    mkdirSync(stopped);
    copyFileSync(join(media.work, "Clip.mov"), join(stopped, "Clip.mov"));
    await convertInBoth(stopped);
    release(first);
    await env.waitRows(first, (r) => isDone(r.at(-1)), "the first window's conversion to finish", 60_000);
    await click(second.session, STOP);
    await env.waitRows(second, (r) => r.at(-1)?.status === "Stopped", "the second window's row to say Stopped", 15_000);
    await waitFor(() => sorted(stopped).length === 2, { timeoutMs: 10_000, what: "the stopped run's name to go" });
    assert.deepEqual(sorted(stopped), ["Clip.mov", "Clip.mp4"], "the Stop removed its own name only");
    assert.ok(await decodesCleanly(join(stopped, "Clip.mp4")), "the first window's output is whole");
  });
});

test("a program killed mid-conversion takes its engine along, and the next start removes the half-written output only", { timeout: 150_000 }, async () => {
  const env = runsEnvironment("killed program");
  envs.push(env);
  const folder = join(env.work, "outputs");
  mkdirSync(folder);
  copyFileSync(join(media.work, "Clip.mov"), join(folder, "Clip.mov"));
  copyFileSync(join(media.work, "Lang.mov"), join(folder, "Lang.mov"));
  const app = await env.launch("killed");
  const program = app.programs[0];
  let engine;
  await withScreenshotOnFailure(app, "killed", async () => {
    // A finished output first, then a conversion caught midway.
    await env.drop(app, [join(folder, "Clip.mov")]);
    await env.waitRows(app, (r) => r.length === 1 && r[0].duration === "0:03", "the short clip's probe");
    await click(app.session, CONVERT);
    await env.waitRows(app, (r) => isDone(r[0]), "the short clip's conversion to finish", 60_000);
    await waitFor(async () => !(await app.executeSync(
      "return [...document.querySelectorAll('header button')].some((b) => b.textContent.trim() === 'Stop')")),
    { timeoutMs: 10_000, what: "the queue to end" });
    await env.drop(app, [join(folder, "Lang.mov")]);
    await env.waitRows(app, (r) => r.length === 2 && r[1].duration === "0:40", "the long clip's probe");
    await click(app.session, CONVERT);
    await env.waitRows(app, (r) => /^[1-9]\d?%$/.test(r[1].status ?? ""), "the first percent");
    const [pid] = descendantsNamed(program.pid, "ffmpeg");
    assert.ok(pid, "the conversion runs as the program's child");
    engine = processIdentity(pid);
    env.cleanups.push(() => killTree(engine, { graceMs: 200 }));
  });
  assert.ok(existsSync(join(folder, "Lang.mp4")), "ffmpeg writes its output as it goes");

  process.kill(program.pid, "SIGKILL");
  await waitFor(() => !isRunning(program.pid), { timeoutMs: 10_000, what: "the program to die" });
  const engineAlive = () => isRunning(engine.pid) && processIdentity(engine.pid)?.started === engine.started;
  await waitFor(() => !engineAlive(), { timeoutMs: 10_000, what: "ffmpeg to die with the program" }).catch(() => {});
  assert.equal(engineAlive(), false, "ffmpeg outlived the program that was killed");
  assert.ok(existsSync(join(folder, "Lang.mp4")), "the half-written output is still there after the kill");

  const next = await env.launch("after-the-kill");
  await withScreenshotOnFailure(next, "after-the-kill", async () => {
    await waitFor(() => !existsSync(join(folder, "Lang.mp4")), { timeoutMs: 20_000, what: "the next start to remove the half-written output" });
    assert.deepEqual(sorted(folder), ["Clip.mov", "Clip.mp4", "Lang.mov"], "the finished output stays");
    assert.ok(await decodesCleanly(join(folder, "Clip.mp4")));
  });
});
