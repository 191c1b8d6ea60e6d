// An engine download at a byte a second: the install screen shows from the
// first bytes that it moves, offers Cancel all along (which ends the transfer
// at once), and gives up below the minimum rate with a sentence and "Try again".
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startSession, withScreenshotOnFailure } from "./lib/app.mjs";
import { launchDriver } from "./lib/driver.mjs";
import { artifactsDir, makeTestEnv, onPath } from "./lib/env.mjs";
import { startHttpsTestServer } from "./lib/servers.mjs";
import { click } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const APP_ID = process.env.VANTOREL_IDENTIFIER || "example.vantorel.desktop";
const ARCHIVE_SIZE = 150 << 20;
// The minimum rate's window, shortened from a minute for the test.
const WINDOW_SECONDS = 4;
const TOO_SLOW = "The download was too slow: less than 4 KB a second arrived over a minute, so it was stopped. Try again.";

const SCREEN = `
  const bar = document.querySelector('[role="progressbar"]');
  const error = document.querySelector("p.text-bad");
  return {
    caption: bar && bar.nextElementSibling ? bar.nextElementSibling.textContent : null,
    buttons: [...document.querySelectorAll("button")].map((b) => b.textContent.trim()),
    error: error ? error.textContent : null,
  };
`;

let testEnv;
let server;
let driver;
let app;
// Archive transfers under way: each ends when its client hangs up.
const transfers = [];

before(async () => {
  testEnv = makeTestEnv();
  server = await startHttpsTestServer(async (req, res) => {
    if (req.url === "/ffmpeg-manifest.json") {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({
        version: "7.1.1-trickle",
        platforms: { "linux-x86_64": [{ url: `${server.origin}/engine/a.tar.xz`, sha256: "0".repeat(64), files: { ffmpeg: "ffmpeg" } }] },
      }));
      return;
    }
    if (req.url !== "/engine/a.tar.xz") {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not found");
      return;
    }
    // A byte a second, for ever as far as anyone here will wait.
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": String(ARCHIVE_SIZE) });
    const transfer = { bytes: 0, closed: false };
    transfers.push(transfer);
    const timer = setInterval(() => {
      transfer.bytes += 1;
      res.write(Buffer.from([transfer.bytes % 251]));
    }, 1000);
    res.write(Buffer.from([0]));
    transfer.bytes = 1;
    await new Promise((resolve) => res.on("close", resolve));
    clearInterval(timer);
    transfer.closed = true;
  });
  // No ffmpeg anywhere: the install screen shows.
  const bin = join(testEnv.dirs.root, "bin");
  mkdirSync(bin);
  Object.assign(testEnv.env, {
    PATH: bin,
    VANTOREL_TEST_SERVER_ORIGIN: server.origin,
    VANTOREL_TEST_CA_FILE: server.caFile,
    VANTOREL_TEST_RATE_WINDOW_SECONDS: String(WINDOW_SECONDS),
  });
  driver = await launchDriver({ env: testEnv.env, logFile: join(artifactsDir(), "install-trickle.log"), executable: onPath("WebKitWebDriver") });
  app = await startSession({ ...driver, env: { ...testEnv.env, PATH: process.env.PATH } }, { name: "install-trickle" });
}, { timeout: 30_000 });

after(async () => {
  await app?.stop();
  await driver?.stop();
  await server?.close();
  testEnv?.cleanup();
});

const screen = () => app.executeSync(SCREEN);
const waitScreen = (check, what, timeoutMs = 15_000) =>
  waitFor(async () => {
    const current = await screen();
    return check(current) && current;
  }, { timeoutMs, what });
const button = (label) => `//button[normalize-space()='${label}']`;
const staging = () => join(testEnv.dirs.data, APP_ID, "ffmpeg.download");

test("a trickling download shows its first bytes, and Cancel ends it and gives the first button back", { timeout: 60_000 }, () =>
  withScreenshotOnFailure(app, "install-trickle-cancel", async () => {
    await waitScreen((s) => s.buttons.includes("Download FFmpeg"), "the install screen");
    await click(app.session, button("Download FFmpeg"));
    const moving = await waitScreen((s) => /^Downloading \d+ KB of 150 MB$/.test(s.caption ?? ""), "the first bytes on the screen");
    assert.deepEqual(moving.buttons, ["Cancel"]);
    assert.equal(transfers.length, 1);

    await click(app.session, button("Cancel"));
    const idle = await waitScreen((s) => s.caption === null, "the screen after Cancel");
    assert.deepEqual(idle, { caption: null, buttons: ["Download FFmpeg"], error: null });
    await waitFor(() => transfers[0].closed, { timeoutMs: 5_000, what: "the transfer to be hung up" });
    assert.equal(existsSync(staging()), false, "nothing of the download is left");
  }),
);

test("below the minimum rate over a window the download gives up with a sentence and Try again", { timeout: 60_000 }, () =>
  withScreenshotOnFailure(app, "install-trickle-slow", async () => {
    await click(app.session, button("Download FFmpeg"));
    await waitScreen((s) => s.buttons.includes("Cancel"), "the download under way");
    const failed = await waitScreen((s) => s.error !== null, "the download to give up", (WINDOW_SECONDS + 20) * 1000);
    assert.deepEqual(failed, { caption: null, buttons: ["Try again"], error: TOO_SLOW });
    await waitFor(() => transfers.at(-1).closed, { timeoutMs: 5_000, what: "the slow transfer to be hung up" });
    assert.equal(existsSync(staging()), false);
  }),
);
