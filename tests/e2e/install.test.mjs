// The engine install as a user meets it: no ffmpeg anywhere, the install
// screen, the download from the loopback vendor server with its progress bar,
// then the main window converting with the engine it has just installed.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startSession, withScreenshotOnFailure } from "./lib/app.mjs";
import { launchDriver } from "./lib/driver.mjs";
import {
  SYSTEM_FFMPEG,
  SYSTEM_FFPROBE,
  engineManifest,
  makeEngineArchives,
  makeTurnstile,
  pieceCount,
  sendInPieces,
} from "./lib/engine_archives.mjs";
import { artifactsDir, makeTestEnv, onPath } from "./lib/env.mjs";
import { descendantPids, executableOf } from "./lib/processes.mjs";
import { startHttpsTestServer } from "./lib/servers.mjs";
import { click, Keys, pressKeys } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const TEST_TIMEOUT = 30_000;
const APP_ID = process.env.VANTOREL_IDENTIFIER || "example.vantorel.desktop";
const ENGINE_VERSION = "7.1.1-e2e.3";
// Over the installer's 512 KiB between progress events, so every piece moves the bar.
const PIECE = 1 << 20;
const MB = 1048576;
const UNREACHABLE = "Couldn't reach the download server. Check your internet connection and try again.";

function run(program, args, timeoutMs = 20_000) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { timeout: timeoutMs }, (error, stdout, stderr) => {
      if (error && typeof error.code !== "number") reject(error);
      else resolve({ code: error ? error.code : 0, stdout, stderr });
    });
  });
}

// What the install screen, or the main window in its place, shows.
const SCREEN_STATE = `
  const heading = document.querySelector("h1");
  const column = heading && heading.parentElement;
  const paragraphs = column ? [...column.querySelectorAll(":scope > p")] : [];
  const bar = document.querySelector('[role="progressbar"]');
  const fill = bar && bar.firstElementChild;
  return {
    heading: heading ? heading.textContent : null,
    intro: paragraphs[0] ? paragraphs[0].textContent : null,
    error: paragraphs[1] ? paragraphs[1].textContent : null,
    buttons: [...document.querySelectorAll("button")].map((b) => ({ text: b.textContent.trim(), disabled: b.disabled })),
    bar: bar && {
      percent: Number(bar.getAttribute("aria-valuenow")),
      width: fill.style.width,
      shown: fill.getBoundingClientRect().width / bar.getBoundingClientRect().width,
      caption: bar.nextElementSibling ? bar.nextElementSibling.textContent : null,
    },
    mainWindow: document.querySelector("header") !== null,
    rows: [...document.querySelectorAll('[role="option"]')].map((row) => row.textContent),
    footer: document.querySelector("footer")?.textContent ?? null,
  };
`;

const toMegabytes = (bytes) => Math.floor(bytes / MB + 0.5);

describe("installing the engine through the install screen", () => {
  let server;
  let testEnv;
  let driver;
  let app;
  let work;
  let archives;
  let manifestStatus = 404;
  let manifestGate = null;
  const turns = makeTurnstile();

  before(
    async () => {
      testEnv = makeTestEnv();
      work = join(testEnv.dirs.root, "media");
      mkdirSync(work);
      archives = makeEngineArchives(join(testEnv.dirs.root, "engine-build"));
      server = await startHttpsTestServer(async (req, res) => {
        if (req.url === "/ffmpeg-manifest.json") {
          if (manifestGate) await manifestGate.turn();
          res.writeHead(manifestStatus, { "content-type": "application/json" });
          res.end(manifestStatus === 200 ? engineManifest(server.origin, ENGINE_VERSION, archives) : '{"error":"not found"}');
          return;
        }
        const archive = archives.find((a) => a.route === req.url);
        if (!archive) {
          res.writeHead(404, { "content-type": "text/plain" });
          res.end("not found");
          return;
        }
        // The first archive's headers go out at once; a later one waits for its
        // first piece, so the screen can be read between the two archives.
        await sendInPieces(res, archive.bytes, { pieceSize: PIECE, turn: turns.turn, holdHeaders: archive !== archives[0] });
      });
      // The program and WebKit need nothing from the search path (WebKit starts
      // its helpers by full path), so it holds one empty folder: no ffmpeg or
      // ffprobe can be found there, and glibc's default path is not used.
      const bin = join(testEnv.dirs.root, "bin");
      mkdirSync(bin);
      Object.assign(testEnv.env, {
        PATH: bin,
        VANTOREL_TEST_SERVER_ORIGIN: server.origin,
        VANTOREL_TEST_CA_FILE: server.caFile,
      });
      driver = await launchDriver({
        env: testEnv.env,
        logFile: join(artifactsDir(), "install.log"),
        executable: onPath("WebKitWebDriver"),
      });
      // The tools that read the window from the X server (xdotool, ffmpeg's
      // x11grab) run with the ordinary search path; the program keeps its own.
      const toolEnv = { ...testEnv.env, PATH: process.env.PATH };
      app = await startSession({ ...driver, env: toolEnv }, { name: "install" });
    },
    { timeout: TEST_TIMEOUT },
  );

  after(async () => {
    await app?.stop();
    await driver?.stop();
    await server?.close();
    testEnv?.cleanup();
  });

  const appDir = () => join(testEnv.dirs.data, APP_ID);
  const engineDir = () => join(appDir(), "ffmpeg");
  const screen = () => app.executeSync(SCREEN_STATE);
  const waitScreen = (check, what, timeoutMs = 10_000) =>
    waitFor(async () => {
      const current = await screen();
      return check(current) && current;
    }, { timeoutMs, what });
  const manifestRequests = () => server.requests.filter((r) => r.url === "/ffmpeg-manifest.json");
  const installButton = (label) => `//button[normalize-space()='${label}']`;

  test("with no engine anywhere the install screen shows; a manifest answered 404 gives the server message, and the button works again", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "manifest-404", async () => {
      const program = app.programs[0].pid;
      const helpers = descendantPids(program).map((pid) => executableOf(pid)?.split("/").at(-1)).sort();
      assert.ok(helpers.includes("WebKitWebProcess") && helpers.includes("WebKitNetworkProcess"), `helpers: ${helpers}`);
      assert.deepEqual(await app.invoke("ffmpeg_status"), { ok: true, value: { source: "missing", version: null } });

      const idle = await waitScreen((s) => s.heading !== null, "the install screen");
      assert.deepEqual(idle, {
        heading: "Finish setting up Vantorel",
        intro:
          "Conversions run on FFmpeg, the open-source engine behind most video tools. Vantorel downloads it once from its official builds (about 150 MB) and checks it before use.",
        error: null,
        buttons: [{ text: "Download FFmpeg", disabled: false }],
        bar: null,
        mainWindow: false,
        rows: [],
        footer: null,
      });

      await click(app.session, installButton("Download FFmpeg"));
      const failed = await waitScreen((s) => s.error !== null, "the install to fail");
      assert.equal(failed.error, UNREACHABLE);
      assert.deepEqual(failed.buttons, [{ text: "Try again", disabled: false }]);
      assert.equal(failed.bar, null);
      assert.equal(manifestRequests().length, 1);
      assert.equal(manifestRequests()[0].headers["user-agent"], "Vantorel-Desktop");
      // the text the message was made from
      const answer = await app.invoke("install_ffmpeg");
      assert.deepEqual(answer, {
        ok: false,
        error: `offline: HTTP status client error (404 Not Found) for url (${server.origin}/ffmpeg-manifest.json)`,
        kind: "network",
      });

      // Pressed again, it starts over: the message goes and the bar waits on the server.
      manifestGate = makeTurnstile();
      await click(app.session, installButton("Try again"));
      const retrying = await waitScreen((s) => s.bar !== null, "the second attempt's bar");
      assert.equal(retrying.error, null);
      assert.deepEqual(retrying.bar, { percent: 0, width: "0%", shown: 0, caption: "Connecting…" });
      assert.deepEqual(retrying.buttons, [{ text: "Cancel", disabled: false }]);
      await waitFor(() => manifestGate.waiting === 1, { what: "the second manifest request" });
      manifestGate.pass();
      manifestGate = null;
      const failedAgain = await waitScreen((s) => s.error !== null, "the second attempt to fail");
      assert.equal(failedAgain.error, UNREACHABLE);
      assert.deepEqual(failedAgain.buttons, [{ text: "Try again", disabled: false }]);
      assert.equal(manifestRequests().length, 3);
      // a manifest failure touches nothing on disk
      for (const name of ["ffmpeg", "ffmpeg.download"]) assert.equal(existsSync(join(appDir(), name)), false, name);
    }),
  );

  test("Download FFmpeg installs both archives with a moving bar, then the main window converts with that engine", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "install", async () => {
      const clip = join(work, "clip.mov");
      const made = await run("ffmpeg", [
        "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
        "-f", "lavfi", "-i", "testsrc2=duration=2:size=320x240:rate=25",
        "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
        "-c:v", "mpeg4", "-c:a", "aac", "-shortest", clip,
      ]);
      assert.equal(made.code, 0, made.stderr);

      // a fresh page: the install screen as it first comes up
      manifestStatus = 200;
      manifestGate = null;
      await app.executeSync("window.__e2eOldPage = true; location.reload();");
      await waitFor(
        () => app.executeSync("return document.readyState === 'complete' && !window.__e2eOldPage && !!window.__VANTOREL_IPC__"),
        { what: "the reloaded page" },
      );
      await waitScreen((s) => s.buttons.length === 1 && s.buttons[0].text === "Download FFmpeg", "the Download FFmpeg button");
      await click(app.session, installButton("Download FFmpeg"));

      const archiveRequested = (a) => server.requests.some((r) => r.url === a.route);
      await waitFor(() => archiveRequested(archives[0]), { what: "the first archive's request" });
      // headers in, no byte yet
      const connecting = await screen();
      assert.deepEqual(connecting.bar, { percent: 0, width: "0%", shown: 0, caption: "Connecting…" });

      // One piece at a time; each must show on the page before the next is sent.
      // The drawn width trails by its animation, so a change is one of figures.
      const samples = [[], []];
      const figures = (bar) => `${bar.percent} ${bar.caption}`;
      let last = figures(connecting.bar);
      const nextChange = (what) =>
        waitScreen((s) => !s.bar || figures(s.bar) !== last, what).then((s) => {
          if (s.bar) last = figures(s.bar);
          return s;
        });
      for (let i = 0; i < pieceCount(archives[0].size, PIECE); i++) {
        turns.pass();
        samples[0].push((await nextChange(`the bar after piece ${i + 1} of the first archive`)).bar);
      }
      // Between the archives: full bar, "Installing…", the second request held.
      const between = await waitScreen(
        (s) => s.bar?.caption === "Installing…" && s.bar.shown > 0.999 && archiveRequested(archives[1]),
        "the first archive to be unpacked",
      );
      assert.deepEqual({ ...between.bar, shown: 1 }, { percent: 100, width: "100%", shown: 1, caption: "Installing…" });
      await app.screenshot("installing");
      last = figures(between.bar);
      for (let i = 0; i < pieceCount(archives[1].size, PIECE); i++) {
        turns.pass();
        const s = await nextChange(`the bar after piece ${i + 1} of the second archive`);
        if (!s.bar) break;
        samples[1].push(s.bar);
      }

      // Per archive: the steps only grow, the first bytes at once, then more
      // than 512 KiB apart unless the later one is the whole file, and the
      // caption reads the same bytes (in KB below a megabyte).
      for (const [n, archive] of archives.entries()) {
        const downloads = samples[n].filter((b) => b.caption !== "Installing…");
        assert.ok(downloads.length >= (n === 0 ? 3 : 1), `archive ${n}: ${JSON.stringify(samples[n])}`);
        let previous = 0;
        for (const [i, bar] of downloads.entries()) {
          const received = Math.round((bar.percent * archive.size) / 100);
          // the style keeps fewer digits than the percentage
          assert.match(bar.width, /%$/);
          assert.ok(Math.abs(parseFloat(bar.width) - bar.percent) < 1e-4, `${bar.width} for ${bar.percent}`);
          assert.equal(bar.caption, received < MB
            ? `Downloading ${Math.max(1, Math.round(received / 1024))} KB of ${toMegabytes(archive.size)} MB`
            : `Downloading ${toMegabytes(received)} of ${toMegabytes(archive.size)} MB`);
          assert.ok(received > previous && received <= archive.size, `archive ${n}: ${JSON.stringify(downloads)}`);
          assert.ok(i === 0 || received === archive.size || received - previous > 524_288, `archive ${n}: ${received} after ${previous}`);
          previous = received;
        }
      }
      assert.ok(samples[1][0].percent < 100, `the bar falls back for the second archive: ${JSON.stringify(samples[1])}`);
      // the sizes the captions above were read against
      assert.deepEqual(archives.map((a) => toMegabytes(a.size)), [4, 2]);

      const ready = await waitScreen((s) => s.mainWindow, "the main window");
      assert.equal(ready.heading, null);
      assert.deepEqual(ready.rows, []);
      assert.deepEqual(
        server.requests.map((r) => `${r.method} ${r.url}`).slice(-3),
        ["GET /ffmpeg-manifest.json", ...archives.map((a) => `GET ${a.route}`)],
      );

      // the installed engine as it lies on disk
      assert.deepEqual(readdirSync(engineDir()).sort(), ["ffmpeg", "ffprobe", "version"]);
      assert.equal(readFileSync(join(engineDir(), "version"), "utf8"), ENGINE_VERSION);
      for (const [name, original] of [["ffmpeg", SYSTEM_FFMPEG], ["ffprobe", SYSTEM_FFPROBE]]) {
        const installed = join(engineDir(), name);
        assert.equal(statSync(installed).mode & 0o7777, 0o755, name);
        assert.ok(readFileSync(installed).equals(readFileSync(original)), `${name} is the packed program`);
      }
      assert.equal(existsSync(join(appDir(), "ffmpeg.download")), false, "no staging folder is left");
      assert.deepEqual(await app.invoke("ffmpeg_status"), { ok: true, value: { source: "app", version: ENGINE_VERSION } });

      // A conversion: nothing on the search path, so probe and encode are the installed copies.
      assert.deepEqual(await app.invoke("plugin:test|drop", { paths: [clip] }), { ok: true, value: null });
      await waitScreen((s) => s.rows.length === 1 && s.rows[0].includes("0:02"), "the clip's probed row");
      await pressKeys(app.session, [Keys.Control], Keys.Enter);
      const converted = await waitScreen((s) => s.footer === "1 converted", "the conversion to finish", 20_000);
      assert.equal(converted.rows.length, 1);
      const output = join(work, "clip.mp4");
      assert.deepEqual(readdirSync(work).sort(), ["clip.mov", "clip.mp4"]);
      const probe = await run(SYSTEM_FFPROBE, ["-v", "error", "-print_format", "json", "-show_entries",
        "format=duration:stream=codec_type", output]);
      const info = JSON.parse(probe.stdout);
      assert.deepEqual(info.streams.map((s) => s.codec_type).sort(), ["audio", "video"]);
      assert.ok(Math.abs(Number(info.format.duration) - 2) < 0.2, `duration ${info.format.duration}`);
    }),
  );
});
