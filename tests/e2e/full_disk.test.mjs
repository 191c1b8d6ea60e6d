// A full disk is a failure with its cause: the unfinished output goes and
// the queue goes on.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { withScreenshotOnFailure } from "./lib/app.mjs";
import { CONVERT, isDone, makeClip, run, runsEnvironment } from "./lib/runs.mjs";
import { click } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const TEST_TIMEOUT = 50_000;
let env;
const media = {};

before(async () => {
  env = runsEnvironment("full disk e2e");
  media.short = join(env.work, "Kurz.mov");
  media.tone = join(env.work, "Ton.wav");
  await Promise.all([
    makeClip(media.short, 6, "320x240"),
    run("ffmpeg", ["-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", media.tone]),
  ]);
});

after(() => env?.cleanup());

test("a disk that fills up at the trailer fails the item with the cause and keeps no file", { timeout: TEST_TIMEOUT }, async () => {
  const app = await env.launch("runs-full-disk");
  await withScreenshotOnFailure(app, "full-disk", async () => {
    // The size this conversion writes, learnt in a roomy folder first.
    const roomy = join(env.work, "roomy");
    mkdirSync(roomy);
    copyFileSync(media.short, join(roomy, "Kurz.mov"));
    await env.drop(app, [join(roomy, "Kurz.mov")]);
    await env.waitRows(app, (r) => r[0]?.duration !== "", "the probe in the roomy folder");
    await click(app.session, CONVERT);
    await env.waitRows(app, (r) => isDone(r[0]), "the roomy conversion");
    const written = statSync(join(roomy, "Kurz.mp4")).size;

    // A tmpfs that holds the sources and all of that output but its last page.
    const full = join(env.work, "full");
    mkdirSync(full);
    const page = 4096;
    const pages = (bytes) => Math.ceil(bytes / page) * page;
    const size = pages(statSync(media.short).size) + pages(statSync(media.tone).size) +
      Math.floor((written - 1) / page) * page;
    execFileSync("mount", ["-t", "tmpfs", "-o", `size=${size}`, "tmpfs", full]);
    env.cleanups.push(() => execFileSync("umount", ["-l", full]));
    copyFileSync(media.short, join(full, "Kurz.mov"));
    copyFileSync(media.tone, join(full, "Ton.wav"));

    await env.drop(app, [join(full, "Kurz.mov"), join(full, "Ton.wav")]);
    await env.waitRows(app, (r) => r.length === 3 && r.every((x) => x.duration !== ""), "the probes on the tmpfs");
    await click(app.session, CONVERT);
    const ended = await env.waitRows(app, (r) => (isDone(r[2]) || r[2].status === "Failed") && r[1].status !== "Ready" &&
      !/%$/.test(r[1].status ?? ""), "the run over both items", 30_000);
    assert.equal(ended[1].status, "Failed", JSON.stringify(ended[1]));
    // the tooltip: the sentence, then the engine's own cause
    const [sentence, cause] = (ended[1].error ?? "").split("\n");
    assert.equal(sentence, "There is no space left on the drive for the new file.", JSON.stringify(ended[1]));
    assert.equal(cause?.startsWith("No space left on device"), true, JSON.stringify(ended[1]));
    await waitFor(() => !existsSync(join(full, "Kurz.mp4")), { timeoutMs: 5_000, what: "the unfinished output to go" });
    // the queue went on, into the room the discarded output left
    assert.ok(isDone(ended[2]), JSON.stringify(ended[2]));
  });
});

