// Moments where a run waits on the engine without converting yet: Stop while
// the queue waits for the item's probe, and a hardware-encoder test that never
// answers.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { withScreenshotOnFailure } from "./lib/app.mjs";
import { descendantsNamed, isRunning, processIdentity } from "./lib/processes.mjs";
import { CONVERT, isDone, makeClip, runsEnvironment } from "./lib/runs.mjs";
import { click } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";

// The application identifier the default build settings give.
const APP_ID = process.env.VANTOREL_IDENTIFIER || "example.vantorel.desktop";
const STOP = "//header/button[normalize-space()='Stop']";
const BUTTONS = "return [...document.querySelectorAll('header button')].map((b) => b.textContent.trim());";

let env;
let clip;

before(async () => {
  env = runsEnvironment("stop moments e2e");
  clip = join(env.work, "Kurz.mov");
  await makeClip(clip, 2, "320x240");
});

after(() => env?.cleanup());

const alive = (identity) => isRunning(identity.pid) && processIdentity(identity.pid)?.started === identity.started;
const identities = (pids) => pids.map(processIdentity).filter(Boolean);
function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8");
  } catch {
    return "";
  }
}

// Debian's programs, except that a probe of Wait.mp4 reads a pipe nobody
// writes to: the file stands for one on a share that stopped answering (a
// pipe itself is not taken at intake).
function installStalledShareEngine(pipe) {
  const engineDir = join(env.testEnv.dirs.data, APP_ID, "ffmpeg");
  mkdirSync(engineDir, { recursive: true });
  writeFileSync(join(engineDir, "ffprobe"), `#!/bin/bash
args=("$@")
[[ "\${args[-1]}" == */Wait.mp4 ]] && args[-1]='${pipe}'
exec /usr/bin/ffprobe "\${args[@]}"
`);
  writeFileSync(join(engineDir, "ffmpeg"), `#!/bin/sh\nexec /usr/bin/ffmpeg "$@"\n`);
  for (const name of ["ffmpeg", "ffprobe"]) chmodSync(join(engineDir, name), 0o755);
  return engineDir;
}

test("Stop while the queue waits for the item's probe stops the row and starts no conversion", { timeout: 60_000 }, async () => {
  // Nobody ever writes to this pipe, so every ffprobe of it waits in open().
  const pipe = join(env.work, "stalled-share");
  execFileSync("mkfifo", [pipe]);
  const engineDir = installStalledShareEngine(pipe);
  const app = await env.launch("stop-during-probe");
  const program = app.programs[0].pid;
  const folder = join(env.work, "probe");
  mkdirSync(folder);
  const source = join(folder, "Wait.mp4");
  copyFileSync(clip, source);
  try {
  await withScreenshotOnFailure(app, "stop-during-probe", async () => {
    await env.drop(app, [source]);
    await env.waitRows(app, (r) => r.length === 1 && r[0].name === "Wait.mp4", "the pipe's row");
    await waitFor(() => descendantsNamed(program, "ffprobe").length === 1, { what: "the intake's probe of the pipe" });
    await click(app.session, CONVERT);
    // the run waits for the intake's answer rather than probing the file a second time
    await env.waitRows(app, (r) => r[0]?.status === "0%", "the row to run");
    const probes = identities(descendantsNamed(program, "ffprobe"));

    await click(app.session, STOP);
    await env.waitRows(app, (r) => r[0]?.status === "Stopped", "the row to say Stopped", 15_000);
    assert.equal(descendantsNamed(program, "ffprobe").length, 1, "the file has one probe: the intake's");
    await waitFor(async () => !(await app.executeSync(BUTTONS)).includes("Stop"), {
      timeoutMs: 10_000, what: "the Stop button to go",
    });
    // the start-up's encoder tests may still run; a conversion would name the pipe
    assert.deepEqual(descendantsNamed(program, "ffmpeg").filter((pid) => commandLine(pid).includes(source)), [],
      "no conversion is started for a stopped item");
    assert.deepEqual(readdirSync(folder), ["Wait.mp4"], "no output appears");

    await app.close({ timeoutMs: 20_000 });
    assert.deepEqual(probes.filter(alive), [], "the blocked probes end with the program");
  });
  } finally {
    rmSync(engineDir, { recursive: true, force: true });
  }
});

// Runs Debian's programs, except that an encoder test of a hardware encoder never answers.
const HANGING_ENCODER_TEST = `#!/bin/sh
case " $* " in
  *_nvenc\\ *|*_qsv\\ *|*_amf\\ *|*_videotoolbox\\ *) exec sleep 600 ;;
esac
exec /usr/bin/$(basename "$0") "$@"
`;

test("a hanging hardware-encoder test is ended at its limit and holds up no conversion", { timeout: 90_000 }, async () => {
  const engineDir = join(env.testEnv.dirs.data, APP_ID, "ffmpeg");
  mkdirSync(engineDir, { recursive: true });
  for (const name of ["ffmpeg", "ffprobe"]) {
    writeFileSync(join(engineDir, name), HANGING_ENCODER_TEST);
    chmodSync(join(engineDir, name), 0o755);
  }
  writeFileSync(join(engineDir, "version"), "5.1-e2e\n");
  const folder = join(env.work, "encoders");
  mkdirSync(folder);
  copyFileSync(clip, join(folder, "Kurz.mov"));
  try {
    const app = await env.launch("hanging-encoder-test");
    const program = app.programs[0].pid;
    await withScreenshotOnFailure(app, "hanging-encoder-test", async () => {
      const [first] = await waitFor(() => {
        const hanging = identities(descendantsNamed(program, "sleep"));
        return hanging.length > 0 && hanging;
      }, { what: "the first encoder test to hang" });

      // a conversion meanwhile runs to its end while the test still hangs
      await env.drop(app, [join(folder, "Kurz.mov")]);
      await env.waitRows(app, (r) => r.length === 1 && r[0].duration === "0:02", "the clip's probe");
      await click(app.session, CONVERT);
      await env.waitRows(app, (r) => isDone(r[0]), "the conversion to finish", 20_000);
      assert.ok(alive(first), "the conversion finished while the encoder test hung");
      assert.ok(existsSync(join(folder, "Kurz.mp4")));

      // Each test is ended at its limit and the next candidate is tried; none is left running.
      const seen = [first];
      await waitFor(() => {
        for (const found of identities(descendantsNamed(program, "sleep"))) {
          if (!seen.some((s) => s.pid === found.pid && s.started === found.started)) seen.push(found);
        }
        return seen.length >= 2 && !seen.some(alive);
      }, { timeoutMs: 45_000, what: "both hanging encoder tests to be ended" });
      assert.equal(alive(first), false);
      // each run reaps its own killed process, on its own thread
      await waitFor(() => descendantsNamed(program, "sleep").length === 0, {
        timeoutMs: 10_000, what: "no encoder test left, not even a zombie",
      });
    });
  } finally {
    // a program launched later in this environment gets Debian's engine again
    rmSync(engineDir, { recursive: true, force: true });
  }
});
