// A cancel that overtakes its run on the way through the bridge still ends
// that run: 50 start-then-cancel pairs, no wait between.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { descendantsNamed } from "./lib/processes.mjs";
import { runsEnvironment } from "./lib/runs.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const TEST_TIMEOUT = 50_000;
let env;

before(() => {
  env = runsEnvironment("cancel race e2e");
});

after(() => env?.cleanup());

test("50 runs each cancelled at once all end cancelled, leaving no process or zombie", { timeout: TEST_TIMEOUT }, async () => {
  const app = await env.launch("runs-cancel-race");
  // the start-up's encoder tests out of the way, so every ffmpeg below is the race's
  await waitFor(() => descendantsNamed(app.programs[0].pid, "ffmpeg").length === 0, { what: "the encoder tests to end" });
  const answers = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const ipc = window.__VANTOREL_IPC__;
    const args = ["-hide_banner", "-nostdin", "-f", "lavfi", "-i", "testsrc2=duration=600:size=1280x720:rate=30",
      "-c:v", "libx264", "-f", "null", "-"];
    const runs = [];
    for (let i = 1; i <= 50; i++) {
      const job = "race-" + i;
      runs.push(ipc.invoke("run_ffmpeg", { job, program: "ffmpeg", args }).then((r) => r, (e) => ({ error: String(e) })));
      ipc.invoke("cancel_ffmpeg", { job });
    }
    Promise.all(runs).then(done);
  `, [], 40_000);
  assert.equal(answers.length, 50);
  assert.deepEqual(answers.filter((a) => a.cancelled !== true), [], "every run ends cancelled");
  // A short encoder test of the page's own may still be finishing; the race's
  // ten-minute encodes would not end by themselves.
  await waitFor(() => descendantsNamed(app.programs[0].pid, "ffmpeg").length === 0, {
    timeoutMs: 10_000,
    what: "no ffmpeg left, not even a zombie",
  });
});
