// Two windows of the program installing the engine at once: each launch is an
// instance of its own, with the same data folder. The one that starts second
// is told that the other is installing, the first completes, and the second
// installs once it is over. A staging folder that a crash left is gone at start.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startSession, withScreenshotOnFailure } from "./lib/app.mjs";
import { launchDriver } from "./lib/driver.mjs";
import { engineManifest, makeEngineArchives, makeTurnstile, pieceCount, sendInPieces } from "./lib/engine_archives.mjs";
import { artifactsDir, makeTestEnv, onPath } from "./lib/env.mjs";
import { startHttpsTestServer } from "./lib/servers.mjs";
import { click } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const TEST_TIMEOUT = 90_000;
const APP_ID = process.env.VANTOREL_IDENTIFIER || "example.vantorel.desktop";
const ENGINE_VERSION = "7.1.1-e2e.two";
const PIECE = 1 << 19;
const OTHER_WINDOW = "Another Vantorel window is installing FFmpeg right now. Wait until it has finished, then try again.";
const SCREEN = `
  const error = document.querySelector("p.text-bad");
  return {
    error: error ? error.textContent : null,
    buttons: [...document.querySelectorAll("button")].map((b) => b.textContent.trim()),
    installing: document.querySelector('[role="progressbar"]') !== null,
    mainWindow: document.querySelector("header") !== null,
  };
`;

let testEnv;
let server;
let archives;
const drivers = [];
const apps = [];
// The first archive's pieces go out one per pass while `holding`; freely after.
const turns = makeTurnstile();
let holding = true;

before(async () => {
  testEnv = makeTestEnv();
  archives = makeEngineArchives(join(testEnv.dirs.root, "engine-build"), { tarPadding: 1 << 20, zipPadding: 1 << 18 });
  server = await startHttpsTestServer(async (req, res) => {
    if (req.url === "/ffmpeg-manifest.json") {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(engineManifest(server.origin, ENGINE_VERSION, archives));
      return;
    }
    const archive = archives.find((a) => a.route === req.url);
    if (!archive) {
      res.writeHead(404);
      res.end();
      return;
    }
    const turn = holding && archive === archives[0] ? turns.turn : () => Promise.resolve();
    await sendInPieces(res, archive.bytes, { pieceSize: PIECE, turn });
  });
  // No engine on the search path: both windows open on the install screen.
  const bin = join(testEnv.dirs.root, "bin");
  mkdirSync(bin);
  Object.assign(testEnv.env, { PATH: bin, VANTOREL_TEST_SERVER_ORIGIN: server.origin, VANTOREL_TEST_CA_FILE: server.caFile });
  for (const name of ["first", "second"]) {
    drivers.push(await launchDriver({
      env: testEnv.env,
      logFile: join(artifactsDir(), `install-two-windows-${name}.log`),
      executable: onPath("WebKitWebDriver"),
    }));
  }
});

after(async () => {
  for (const app of apps) await app.stop();
  for (const driver of drivers) await driver.stop();
  await server?.close();
  testEnv?.cleanup();
});

const appDir = () => join(testEnv.dirs.data, APP_ID);
const staging = () => join(appDir(), "ffmpeg.download");
const installButton = (label) => `//button[normalize-space()='${label}']`;
const waitScreen = (app, check, what, timeoutMs = 20_000) =>
  waitFor(async () => {
    const current = await app.executeSync(SCREEN);
    return check(current) && current;
  }, { timeoutMs, what });

async function open(n) {
  const toolEnv = { ...testEnv.env, PATH: process.env.PATH };
  const app = await startSession({ ...drivers[n], env: toolEnv }, { name: `install-two-windows-${n}` });
  apps.push(app);
  await waitScreen(app, (s) => s.buttons.includes("Download FFmpeg"), `the install screen of window ${n + 1}`);
  return app;
}

test("the second window is told the first one installs, the first completes and the second installs after it", { timeout: TEST_TIMEOUT }, async () => {
  // What an install cut off by a crash left.
  mkdirSync(staging(), { recursive: true });
  writeFileSync(join(staging(), "archive-0"), "cut off");

  const first = await open(0);
  await withScreenshotOnFailure(first, "install-two-windows-first", async () => {
    assert.equal(existsSync(staging()), false, "the leftover staging folder is gone at start");
    await click(first.session, installButton("Download FFmpeg"));
    await waitFor(() => server.requests.some((r) => r.url === archives[0].route), { what: "the first window's download" });
    await waitFor(() => existsSync(join(staging(), "archive-0")), { what: "the first window's archive file" });
  });

  // Started while the first installs: its start leaves the first's staging folder alone.
  const second = await open(1);
  await withScreenshotOnFailure(second, "install-two-windows-second", async () => {
    assert.equal(existsSync(join(staging(), "archive-0")), true, "the running install's download is left alone");
    await click(second.session, installButton("Download FFmpeg"));
    const refused = await waitScreen(second, (s) => s.error !== null, "the second window's answer");
    assert.equal(refused.error, OTHER_WINDOW);
    assert.deepEqual(refused.buttons, ["Try again"]);
    await second.screenshot("refused");
  });

  await withScreenshotOnFailure(first, "install-two-windows-first-completes", async () => {
    holding = false;
    for (let i = 0; i < pieceCount(archives[0].size, PIECE); i++) turns.pass();
    await waitScreen(first, (s) => s.mainWindow, "the first window's main window", 40_000);
    assert.deepEqual(readdirSync(join(appDir(), "ffmpeg")).sort(), ["ffmpeg", "ffprobe", "version"]);
    assert.equal(readFileSync(join(appDir(), "ffmpeg", "version"), "utf8"), ENGINE_VERSION);
  });

  await withScreenshotOnFailure(second, "install-two-windows-second-installs", async () => {
    await click(second.session, installButton("Try again"));
    await waitScreen(second, (s) => s.mainWindow, "the second window's main window", 40_000);
    assert.deepEqual(readdirSync(appDir()).sort().filter((name) => name.startsWith("ffmpeg")), ["ffmpeg", "ffmpeg.lock"]);
  });
});
