// How often the queue asks ffprobe about a file: once for each dropped file, at
// intake, also when Convert is pressed before a file's intake probe has
// answered; never about a written output, whose length and size the run
// itself tells.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { withScreenshotOnFailure } from "./lib/app.mjs";
import { CONVERT, isDone, makeClip, runsEnvironment } from "./lib/runs.mjs";
import { click } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";

// The application identifier the default build settings give.
const APP_ID = process.env.VANTOREL_IDENTIFIER || "example.vantorel.desktop";
const NAMES = ["First.mp4", "Second.mp4", "Third.mp4"];

let env;
let folder;
let logFile;

// Debian's programs behind wrappers that note each command's last argument; the
// intake's probe of the first file answers late, so Convert is surely pressed before it.
function installRecordingEngine() {
  const engineDir = join(env.testEnv.dirs.data, APP_ID, "ffmpeg");
  mkdirSync(engineDir, { recursive: true });
  for (const name of ["ffmpeg", "ffprobe"]) {
    const slow = name === "ffprobe" ? `case "$*" in *"/${NAMES[0]}") sleep 2 ;; esac\n` : "";
    writeFileSync(join(engineDir, name), `#!/bin/sh
for last; do :; done
[ "$*" = "-version" ] || printf '%s %s\\n' ${name} "$last" >> '${logFile}'
${slow}exec /usr/bin/${name} "$@"
`);
    chmodSync(join(engineDir, name), 0o755);
  }
  return engineDir;
}

before(async () => {
  env = runsEnvironment("queue probes e2e");
  folder = join(env.work, "clips");
  mkdirSync(folder);
  logFile = join(env.work, "engine.log");
  for (const name of NAMES) await makeClip(join(folder, name), 1, "160x120");
});

after(() => env?.cleanup());

test("each dropped file is probed once and no output is, with Convert pressed before the first probe answers", { timeout: 120_000 }, async () => {
  const engineDir = installRecordingEngine();
  try {
    const app = await env.launch("queue-probes");
    await withScreenshotOnFailure(app, "queue-probes", async () => {
      await env.drop(app, NAMES.map((name) => join(folder, name)));
      await env.waitRows(app, (r) => r.length === 3, "the three rows");
      await click(app.session, CONVERT);
      const rows = await env.waitRows(app, (r) => r.every(isDone), "the three conversions", 60_000);
      assert.deepEqual(rows.map((r) => r.name), NAMES, "the list keeps its order");

      const log = readFileSync(logFile, "utf8").trim().split("\n");
      const probes = log.filter((line) => line.startsWith("ffprobe ")).map((line) => line.slice("ffprobe ".length));
      const conversions = log.filter((line) => line.startsWith("ffmpeg ") && line.includes(folder));
      const outputs = NAMES.map((name) => join(folder, name.replace(/\.mp4$/, " (1).mp4")));
      assert.deepEqual(conversions.map((line) => line.slice("ffmpeg ".length)), outputs, "one conversion per file, in list order");
      const count = (path) => probes.filter((probed) => probed === path).length;
      assert.deepEqual(NAMES.map((name) => count(join(folder, name))), [1, 1, 1], "each source is probed once");
      assert.deepEqual(outputs.map(count), [0, 0, 0], "no output is probed");
      assert.equal(probes.length, 3, `no other probe: ${probes.join(", ")}`);
    });
  } finally {
    rmSync(engineDir, { recursive: true, force: true });
  }
});
